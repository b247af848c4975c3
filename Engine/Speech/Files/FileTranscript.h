#pragma once

#include <string>

namespace corvane {

//! The result of transcribing a file.
struct FileTranscript {
    std::string text;      //!< the texts of all pieces joined with one blank
    double duration = 0;   //!< seconds of decoded audio: samples ÷ 16,000
    std::string modelName; //!< the speech model that recognised the file

    friend bool operator==(const FileTranscript&, const FileTranscript&) = default;
};

} // namespace corvane
