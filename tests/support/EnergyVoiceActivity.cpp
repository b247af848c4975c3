/*
 * Finds speech by loudness alone: frames are measured, loud ones joined into raw segments, short
 * segments dropped and the rest widened. Both coroutines return the same ranges and finish without
 * suspending.
 */
#include "tests/support/EnergyVoiceActivity.h"

#include <algorithm>
#include <cmath>

namespace corvane::test {

namespace {
// All lengths are in samples at 16 kHz: 480 / 16000 = 0.03 s.
constexpr std::size_t frame = 480;       // 30 ms
constexpr std::size_t bridge = 12000;    // 0.75 s
constexpr std::size_t shortest = 2400;   // 0.15 s
constexpr std::size_t longest = 224000;  // 14 s
constexpr std::size_t margin = 2400;     // 0.15 s
} // namespace

std::vector<SampleRange> EnergyVoiceActivity::ranges(const std::vector<float>& samples) const
{
    std::vector<SampleRange> raw;
    for (std::size_t start = 0; start < samples.size(); start += frame) {
        const std::size_t end = std::min(samples.size(), start + frame);
        double energy = 0;
        for (std::size_t i = start; i < end; ++i) energy += double(samples[i]) * samples[i];
        // Divides by the real length, since the last frame may be shorter. An RMS equal to the
        // threshold counts as speech.
        if (std::sqrt(energy / double(end - start)) < threshold_) continue;
        // After a segment ending at 4800, a loud frame at 16320 (gap 11520) extends it, while one
        // at 16800 (gap 12000) starts a new one. A frame that would take the segment past the cap
        // also starts a new one.
        if (!raw.empty() && start - raw.back().upper < bridge && end - raw.back().lower <= longest) {
            raw.back().upper = end;
        } else {
            raw.push_back({ start, end });
        }
    }
    std::vector<SampleRange> out;
    for (auto r : raw) {
        // Tested before widening, so the margins don't count: five frames (2400) stay, four (1920)
        // go.
        if (r.count() < shortest) continue;
        // Clamped to the buffer; the comparison with `margin` keeps the unsigned subtraction from
        // wrapping near the start.
        out.push_back({ r.lower > margin ? r.lower - margin : 0, std::min(samples.size(), r.upper + margin) });
    }
    return out;
}

asio::awaitable<std::vector<SampleRange>> EnergyVoiceActivity::detectSpeech(std::vector<float> samples)
{
    co_return ranges(samples);
}

asio::awaitable<std::vector<SampleRange>> EnergyVoiceActivity::segmentSpeech(std::vector<float> samples)
{
    co_return ranges(samples);
}

} // namespace corvane::test
