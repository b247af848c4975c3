#pragma once

#include "Engine/Speech/OfflineDiarizing.h"
#include "Engine/Speech/TimedText.h"
#include "Meetings/Files/MeetingFiles.h"
#include "Storage/Date.h"
#include "Storage/MeetingStore.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

//! What the final pass needs, filled in by the composition root.
struct FinalPassDependencies {
    //! Whole-recording transcription (16 kHz mono samples) split at the cut times (seconds),
    //! reporting the fraction done; throws the cancellation error when cancelled.
    using Segments = std::function<asio::awaitable<std::vector<TimedText>>(
        std::vector<float> samples, std::vector<double> cuts, std::function<void(double)> progress)>;

    MeetingStore store; //!< meetings, segments and speaker names
    MeetingFiles files; //!< the meetings' audio folders
    Segments segments; //!< the file transcription
    std::function<std::string(const std::string&)> vocabulary; //!< the user's vocabulary applied
    //! The offline diarizer when the speaker models are available, else null.
    std::function<asio::awaitable<std::shared_ptr<OfflineDiarizing>>()> diarizer;
    //! Reads a lane file whole; throws when it can't.
    std::function<std::vector<float>(const std::filesystem::path&)> readAudio;
    //! The wall clock; recovery leaves alone the meetings started after the runner was made.
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
};

} // namespace corvane
