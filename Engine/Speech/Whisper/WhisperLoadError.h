#pragma once

#include "Base/Error.h"

namespace corvane {

//! A Whisper model folder cannot be loaded: a file is missing, malformed or has the wrong
//! tensors. The message names the file or tensor.
class WhisperLoadError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
