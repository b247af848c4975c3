#pragma once

#include "Base/Error.h"

namespace corvane {

//! Why the system-audio capture could not be built. No user-facing text: the meeting
//! side decides what the user sees.
class SystemAudioError : public Error {
public:
    enum class Code {
        tapFailed, //!< the output's monitor could not be recorded
        deviceFailed, //!< the audio server refused or could not be reached
        noOutputDevice, //!< there is no default output
    };

    explicit SystemAudioError(Code code) : Error(name(code)), code_(code) {}
    Code code() const { return code_; }
    bool operator==(const SystemAudioError& other) const { return code_ == other.code_; }

    static const char* name(Code code)
    {
        switch (code) {
        case Code::tapFailed: return "the output's monitor could not be recorded";
        case Code::deviceFailed: return "the audio server is not reachable";
        case Code::noOutputDevice: return "there is no default output";
        }
        return "system audio failed";
    }

private:
    Code code_;
};

} // namespace corvane
