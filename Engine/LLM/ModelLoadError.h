#pragma once

#include "Base/Error.h"

namespace corvane {

//! A model folder cannot be loaded: a missing or malformed file, a tensor missing or of
//! the wrong shape, or an architecture this runtime does not run.
class ModelLoadError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
