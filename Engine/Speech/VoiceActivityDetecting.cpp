/*
 * Cuts a buffer down to its speech: the detector's ranges are reduced to one padded span, and that
 * span is copied out of the buffer.
 */
#include "Engine/Speech/VoiceActivityDetecting.h"

#include <algorithm>

namespace corvane {

namespace {
//! 0.15 s at 16 kHz: speech onsets and tails the detector cuts too tightly.
constexpr std::size_t trimMargin = 2400;
} // namespace

std::optional<SampleRange> VoiceActivityDetecting::speechBounds(const std::vector<SampleRange>& ranges,
                                                                std::size_t count)
{
    if (ranges.empty()) {
        return std::nullopt;
    }
    // The scan takes the lowest start and highest end, so the result holds even for ranges out of
    // order.
    std::size_t first = ranges.front().lower;
    std::size_t end = ranges.front().upper;
    for (const auto& range : ranges) {
        first = std::min(first, range.lower);
        end = std::max(end, range.upper);
    }
    // Compared before subtracting because the indices are unsigned: a start at 1000 gives 0
    // instead of wrapping round.
    const std::size_t lower = first > trimMargin ? first - trimMargin : 0;
    const std::size_t upper = std::min(count, end + trimMargin);
    // A range starting past the buffer yields an empty span: start 5000 with count 1000 gives 1000
    // to 1000.
    return SampleRange { std::min(lower, upper), upper };
}

asio::awaitable<std::optional<std::vector<float>>> VoiceActivityDetecting::trimToSpeech(std::vector<float> samples)
{
    auto operation = detectSpeech(samples); // apart from co_await: see SpeechModel::transcribeTimed
    const auto ranges = co_await std::move(operation);
    const auto bounds = speechBounds(ranges, samples.size());
    if (!bounds) {
        co_return std::nullopt;
    }
    if (bounds->lower == 0 && bounds->upper == samples.size()) {
        co_return samples;
    }
    co_return std::vector<float>(samples.begin() + std::ptrdiff_t(bounds->lower),
                                 samples.begin() + std::ptrdiff_t(bounds->upper));
}

} // namespace corvane
