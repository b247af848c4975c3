#pragma once

#include "Base/Error.h"

namespace corvane {

//! The voice-activity model's file cannot be used: missing, unreadable, not an ONNX model,
//! or without the tensors of the 16 kHz network in their expected shapes.
class SileroLoadError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
