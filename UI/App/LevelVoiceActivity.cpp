/*
 * Finds speech by loudness: ranges() takes the RMS of each frame, joins loud frames across short
 * gaps and drops short results; both coroutines return just that.
 */
#include "UI/App/LevelVoiceActivity.h"

#include <cmath>

namespace corvane {

namespace {
constexpr std::size_t frame = 480;       // 30 ms at 16 kHz
constexpr std::size_t bridge = 12000;    // 0.75 s
constexpr std::size_t shortest = 2400;   // 0.15 s
constexpr double threshold = 0.02;
} // namespace

std::vector<SampleRange> LevelVoiceActivity::ranges(const std::vector<float>& samples)
{
    std::vector<SampleRange> found;
    for (std::size_t start = 0; start < samples.size(); start += frame) {
        // The last frame may be shorter, so the mean below divides by its real length.
        const std::size_t end = std::min(samples.size(), start + frame);
        double sum = 0;
        for (std::size_t i = start; i < end; ++i) {
            sum += double(samples[i]) * samples[i];
        }
        if (std::sqrt(sum / double(end - start)) <= threshold) {
            continue;
        }
        // After a range ending at 480, a loud frame at 12000 leaves a gap of 11520 and extends it;
        // one at 12480 leaves 12000 and opens a new range.
        if (!found.empty() && start - found.back().upper < bridge) {
            found.back().upper = end;
        } else {
            found.push_back({ start, end });
        }
    }
    // Length is tested only after bridging: lone loud frames at 0 and 1920 join into 0 to 2400,
    // just long enough to keep.
    std::vector<SampleRange> kept;
    for (const auto& range : found) {
        if (range.count() >= shortest) {
            kept.push_back(range);
        }
    }
    return kept;
}

asio::awaitable<std::vector<SampleRange>> LevelVoiceActivity::detectSpeech(std::vector<float> samples)
{
    co_return ranges(samples);
}

asio::awaitable<std::vector<SampleRange>> LevelVoiceActivity::segmentSpeech(std::vector<float> samples)
{
    co_return ranges(samples);
}

} // namespace corvane
