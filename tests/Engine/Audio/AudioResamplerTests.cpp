/*
 * Runs synthetic float blocks through an AudioResampler and checks the mono 16 kHz output by
 * length and by value. Audio goes in through convert, block by block, and flush follows once at
 * the end, because frames held back inside the converter come out only then. The tests add or join
 * both parts before they compare totals. Bad source formats are checked at construction, which has
 * to throw.
 */
#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace corvane;

namespace {

//! Interleaved frames of a 1 kHz tone, the same on every channel.
std::vector<float> tone(std::size_t frames, unsigned rate, unsigned channels)
{
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index, so blocks cut from this buffer join without a
        // jump. At 48000 Hz one cycle takes 48 frames.
        const auto value = float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / rate));
        for (unsigned c = 0; c < channels; ++c) {
            out[i * channels + c] = value;
        }
    }
    return out;
}

} // namespace

TEST(AudioResampler, FortyEightKilohertzStereoBecomesAThirdOfTheFramesInMono)
{
    AudioResampler resampler(48000, 2);
    const auto input = tone(48000, 48000, 2);
    std::size_t total = 0;
    // Ten-millisecond blocks, as a capture callback delivers them.
    for (std::size_t at = 0; at < 48000; at += 480) {
        // `at` counts frames while the pointer counts floats: frame 480 starts at float 960.
        const auto out = resampler.convert(input.data() + at * 2, 480);
        EXPECT_LE(out.size(), 160U + 1024U);
        total += out.size();
    }
    EXPECT_LT(total, 16000U) << "the converter holds some frames back";
    const auto tail = resampler.flush();
    EXPECT_FALSE(tail.empty());
    EXPECT_LE(tail.size(), 1024U);
    EXPECT_NEAR(double(total + tail.size()), 16000, 2);
}

TEST(AudioResampler, MixesTheChannelsDown)
{
    // Left at +0.5, right at −0.5: the mix is silence.
    AudioResampler resampler(16000, 2);
    std::vector<float> input;
    for (int i = 0; i < 1600; ++i) {
        input.push_back(0.5F);
        input.push_back(-0.5F);
    }
    auto out = resampler.convert(input.data(), 1600);
    const auto tail = resampler.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    // A fatal check, because an empty output would let the loop below pass without comparing
    // anything.
    ASSERT_NEAR(double(out.size()), 1600, 2);
    for (float s : out) {
        ASSERT_NEAR(s, 0.0F, 1e-4F);
    }
}

TEST(AudioResampler, SixteenKilohertzMonoPassesThrough)
{
    AudioResampler resampler(16000, 1);
    const auto input = tone(3200, 16000, 1);
    auto out = resampler.convert(input.data(), input.size());
    const auto tail = resampler.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    // The loop indexes `input` by the output's length, so unequal sizes must end the test here.
    ASSERT_EQ(out.size(), input.size());
    double error = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        error = std::max(error, double(std::abs(out[i] - input[i])));
    }
    EXPECT_LT(error, 1e-3);
}

TEST(AudioResampler, EmptyInputAndAnUnusedFlushGiveNothing)
{
    AudioResampler resampler(44100, 1);
    EXPECT_TRUE(resampler.convert(nullptr, 0).empty());
    EXPECT_TRUE(resampler.flush().empty());
}

TEST(AudioResampler, AnUnusableSourceFormatIsUnreadable)
{
    // NAN compares false with every number, so a plain `rate <= 0` test would let it through.
    for (auto [rate, channels] : { std::pair { 0.0, 1U }, { -8000.0, 1U }, { 48000.0, 0U }, { NAN, 2U } }) {
        try {
            AudioResampler resampler(rate, channels);
            ADD_FAILURE() << rate << " Hz, " << channels << " channels was accepted";
        } catch (const AudioError& error) {
            EXPECT_EQ(error.code(), AudioError::Code::unreadable);
        }
    }
}
