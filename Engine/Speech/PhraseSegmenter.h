#pragma once

#include "Engine/Speech/Phrase.h"
#include "Engine/Speech/SpeechEdge.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

//! Cuts one live stream of 16 kHz mono samples into phrases. Every captured chunk goes in;
//! out come the 4,096-sample blocks for the streaming detector and, on its edges or when a
//! phrase grows too long, the phrases with their place in the stream. Keeps only the audio
//! a phrase can still need. A plain value: sample indices are its only clock.
class PhraseSegmenter {
public:
    static constexpr std::int64_t blockSize = 4096;
    //! History kept behind the newest sample, beyond `padSamples`, while no phrase is open.
    static constexpr std::int64_t history = 8192;

    //! What one chunk gives back.
    struct Appended {
        std::vector<std::vector<float>> blocks; //!< full blocks for the detector, in order
        std::optional<Phrase> phrase;           //!< a phrase cut at `maxPhraseSamples`
    };

    PhraseSegmenter(std::int64_t padSamples, std::int64_t maxPhraseSamples);

    //! Takes the next chunk (any length).
    Appended append(const std::vector<float>& chunk);
    //! Applies one edge of the detector; returns the phrase it finishes, if any.
    std::optional<Phrase> edge(const SpeechEdge& edge);
    //! Ends the stream: the open phrase, if any. The partial block in `pending` is dropped.
    std::optional<Phrase> flush();

    std::int64_t padSamples() const { return padSamples_; }
    std::int64_t maxPhraseSamples() const { return maxPhraseSamples_; }
    std::int64_t bufferStart() const { return bufferStart_; }
    std::int64_t total() const { return total_; }
    std::size_t bufferedCount() const { return buffer_.size(); }
    std::size_t pendingCount() const { return pending_.size(); }
    std::optional<std::int64_t> openStart() const { return openStart_; }

private:
    //! A copy of the stream's samples from `from` to `to`, both inside `buffer_`.
    Phrase cut(std::int64_t from, std::int64_t to) const;

    const std::int64_t padSamples_;
    const std::int64_t maxPhraseSamples_;
    std::vector<float> buffer_;
    std::int64_t bufferStart_ = 0;
    std::vector<float> pending_;
    std::int64_t total_ = 0;
    std::optional<std::int64_t> openStart_;
};

} // namespace corvane
