#pragma once

#include "Base/Error.h"

namespace corvane {

//! Audio the voice-activity detector cannot judge: a block of the wrong length, or samples
//! that are not finite numbers. Nothing is passed on for such audio.
class VoiceActivityError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
