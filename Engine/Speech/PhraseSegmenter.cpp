/*
 * Buffers a live stream and cuts phrases out of it by absolute sample index. append stores a chunk
 * and returns detector blocks; the detector's edges come back through edge, which opens or closes
 * a phrase, and flush closes the last one. `openStart_` links them: while it is set, append keeps
 * all audio from there on.
 */
#include "Engine/Speech/PhraseSegmenter.h"

#include <algorithm>

namespace corvane {

PhraseSegmenter::PhraseSegmenter(std::int64_t padSamples, std::int64_t maxPhraseSamples)
    : padSamples_(padSamples), maxPhraseSamples_(maxPhraseSamples)
{
}

Phrase PhraseSegmenter::cut(std::int64_t from, std::int64_t to) const
{
    // `bufferStart_` is the stream index of the buffer's first sample, so subtracting it turns
    // stream indices into buffer offsets.
    const auto begin = buffer_.begin() + std::ptrdiff_t(from - bufferStart_);
    return Phrase { from, std::vector<float>(begin, begin + std::ptrdiff_t(to - from)) };
}

PhraseSegmenter::Appended PhraseSegmenter::append(const std::vector<float>& chunk)
{
    // Drop what no phrase can need any more (the total before this chunk counts).
    const std::int64_t keepFrom = openStart_ ? *openStart_ : std::max<std::int64_t>(0, total_ - padSamples_ - history);
    if (bufferStart_ < keepFrom) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(keepFrom - bufferStart_));
        bufferStart_ = keepFrom;
    }
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    total_ += std::int64_t(chunk.size());

    Appended out;
    if (pending_.empty() && std::int64_t(chunk.size()) == blockSize) {
        out.blocks.push_back(chunk);
    } else {
        pending_.insert(pending_.end(), chunk.begin(), chunk.end());
        if (std::int64_t(pending_.size()) == blockSize) {
            out.blocks.push_back(std::move(pending_)); // exactly one block: handed out as it is
            pending_ = {};
        } else {
            std::size_t taken = 0;
            while (std::int64_t(pending_.size() - taken) >= blockSize) {
                const auto begin = pending_.begin() + std::ptrdiff_t(taken);
                out.blocks.emplace_back(begin, begin + blockSize);
                taken += std::size_t(blockSize);
            }
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(taken));
        }
    }

    // The phrase stays open and continues at the very next sample, so no audio is lost or
    // repeated. One call cuts at most one phrase; any further excess waits for the next chunk.
    if (openStart_ && total_ - *openStart_ >= maxPhraseSamples_) {
        out.phrase = cut(*openStart_, *openStart_ + maxPhraseSamples_);
        *openStart_ += maxPhraseSamples_;
    }
    return out;
}

std::optional<Phrase> PhraseSegmenter::edge(const SpeechEdge& edge)
{
    if (edge.kind == SpeechEdge::Kind::start) {
        if (!openStart_) {
            // Padding may reach before the audio still held: an edge at 1000 with 1600 samples of
            // padding gives −600, raised to 0 at the stream's start.
            openStart_ = std::clamp(edge.sample - padSamples_, bufferStart_, total_);
        }
        return std::nullopt;
    }
    if (!openStart_) {
        return std::nullopt;
    }
    const std::int64_t from = *openStart_;
    const std::int64_t to = std::min(edge.sample, total_);
    openStart_.reset();
    // Happens when append has already cut the phrase at or past this edge, which leaves nothing to
    // return.
    if (to <= from) {
        return std::nullopt;
    }
    return cut(from, to);
}

std::optional<Phrase> PhraseSegmenter::flush()
{
    if (!openStart_) {
        return std::nullopt;
    }
    const std::int64_t from = *openStart_;
    openStart_.reset();
    if (total_ <= from) {
        return std::nullopt;
    }
    return cut(from, total_);
}

} // namespace corvane
