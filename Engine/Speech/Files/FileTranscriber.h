#pragma once

#include "Engine/Speech/Files/FileTranscript.h"
#include "Engine/Speech/Language.h"
#include "Engine/Speech/SpeechModel.h"
#include "Engine/Speech/TimedText.h"
#include "Engine/Speech/VoiceActivityDetecting.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! Turns a whole recording into timed text: voice activity cuts it into speech segments,
//! each segment of at least 0.3 s is recognised on its own by the speech model for the
//! language, one after another, and progress is reported segment by segment. Serves the
//! file-transcription page (a file) and the final pass of a meeting (a lane with cut times).
//! Runs on the caller's task; cancelling it stops the work before the next segment.
class FileTranscriber {
public:
    //! Gives the recogniser for a language; fails (for instance ModelNotReady) when it is
    //! not ready. The composition root routes with SpeechRouter.
    using SpeechModelProvider =
        std::function<asio::awaitable<std::shared_ptr<SpeechModel>>(std::optional<Language> language)>;
    //! Decodes a media file to 16 kHz mono 32-bit float samples.
    using Decoder = std::function<asio::awaitable<std::vector<float>>(std::filesystem::path file)>;
    //! Called synchronously on the caller's task with the fraction done.
    using Progress = std::function<void(double)>;

    //! Pieces and the name of the model that made them (empty when none was needed).
    struct Segments {
        std::vector<TimedText> pieces;
        std::string modelName;
    };

    //! Segments shorter than this (0.3 s) are never recognised.
    static constexpr std::size_t shortestSegment = 4800;

    FileTranscriber(std::shared_ptr<VoiceActivityDetecting> vad, SpeechModelProvider speechModel, Decoder decode);

    //! The accepted file types (MIME types): MP3, MPEG-4 audio, WAV, MPEG-4 and QuickTime video.
    static const std::vector<std::string>& supportedTypes();

    //! Transcribes a file; FileTranscriptionError (noSpeech) when nothing produced text.
    asio::awaitable<FileTranscript> transcribe(std::filesystem::path file, std::optional<Language> language,
                                               Progress progress) const;

    //! Transcribes samples whose pieces never straddle a cut (seconds, ascending); an empty
    //! list when nothing was recognised.
    asio::awaitable<std::vector<TimedText>> transcribe(std::vector<float> samples, std::vector<double> cuts,
                                                       std::optional<Language> language, Progress progress) const;

    //! The shared core of both transcriptions.
    asio::awaitable<Segments> segments(std::shared_ptr<const std::vector<float>> samples, std::vector<double> cuts,
                                       std::optional<Language> language, Progress progress) const;

    //! Splits a segment's timed words (times from the segment's start) at the cuts inside it
    //! into pieces that tile the segment [start, end] along the cuts. Fewer than two words
    //! ignore the cuts; a word goes by its midpoint, on a cut to the later piece.
    static std::vector<TimedText> split(const std::vector<TimedText>& words, const std::vector<double>& cuts,
                                        double start, double end);

private:
    std::shared_ptr<VoiceActivityDetecting> vad_;
    SpeechModelProvider speechModel_;
    Decoder decode_;
};

} // namespace corvane
