#pragma once

#include "Base/Error.h"

namespace corvane {

//! Failures of capture and decoding. It carries no user-facing text: callers choose it.
class AudioError : public Error {
public:
    enum class Code {
        microphoneUnavailable, //!< no input resolves or the capture does not start
        noAudioTrack, //!< the file holds no audio
        unreadable, //!< the file, the conversion or the system audio cannot be read
    };

    explicit AudioError(Code code) : Error(name(code)), code_(code) {}
    Code code() const { return code_; }
    bool operator==(const AudioError& other) const { return code_ == other.code_; }

    static const char* name(Code code)
    {
        switch (code) {
        case Code::microphoneUnavailable: return "microphoneUnavailable";
        case Code::noAudioTrack: return "noAudioTrack";
        case Code::unreadable: return "unreadable";
        }
        return "unreadable";
    }

private:
    Code code_;
};

} // namespace corvane
