#pragma once

#include "Base/Error.h"

namespace corvane {

//! A Parakeet model folder cannot be loaded: a file is missing, malformed, of another
//! architecture or has the wrong tensors. The message names the file, key or tensor.
class ParakeetLoadError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
