#pragma once

#include "Base/Error.h"

namespace corvane {

//! Why a file gave no transcript. The interface chooses what to show.
class FileTranscriptionError : public Error {
public:
    enum class Kind {
        noSpeech, //!< the file holds no speech that produced text
    };

    explicit FileTranscriptionError(Kind kind) : Error("The file holds no speech."), kind_(kind) {}
    Kind kind() const { return kind_; }

    static FileTranscriptionError noSpeech() { return FileTranscriptionError(Kind::noSpeech); }

private:
    Kind kind_;
};

} // namespace corvane
