/*
 * Checks two measurements on 16 kHz blocks: a single loudness level and a set of voice bands.
 * LevelMeter::level depends on its block alone, so a table of blocks covers it. VoiceBands keeps
 * leftover samples between feeds, so the order and size of the feeds decide which call returns a
 * result, and separate cases use fresh objects.
 */
#include "Engine/Audio/LevelMeter.h"
#include "Engine/Audio/VoiceBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace corvane;

namespace {

std::vector<float> sineAt(double hertz, std::size_t count, double amplitude)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hertz * double(i) / 16000.0));
    }
    return out;
}

} // namespace

TEST(LevelMeter, MapsMinusFiftyToZeroDecibelsOntoZeroToOne)
{
    std::vector<float> square(256);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = i % 2 ? 1.0F : -1.0F;
    }
    // The level is (dB + 50) / 50, held within 0 to 1: −40 dB gives 10 / 50 = 0.2, and −60 dB
    // falls below the range and gives 0. The alternating ±1 square has an rms of 1, hence 0 dB and
    // level 1.
    const struct {
        const char* name;
        std::vector<float> block;
        float level;
    } cases[] = {
        { "empty", {}, 0.0F },
        { "zeros", std::vector<float>(100, 0.0F), 0.0F },
        { "full-scale square", square, 1.0F },
        { "constant 0.01 (-40 dBFS)", std::vector<float>(100, 0.01F), 0.2F },
        { "constant 0.001 (-60 dBFS)", std::vector<float>(100, 0.001F), 0.0F },
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(LevelMeter::level(c.block.data(), c.block.size()), c.level, 1e-4) << c.name;
    }
}

TEST(VoiceBands, AnalysesEveryTwoHundredFiftySixSamplesCarryingTheRest)
{
    VoiceBands bands;
    const auto block = sineAt(500, 100, 0.5);
    EXPECT_FALSE(bands.feed(block.data(), block.size()));
    EXPECT_FALSE(bands.feed(block.data(), block.size()));
    const auto third = bands.feed(block.data(), block.size()); // 300 samples: 44 carried
    ASSERT_TRUE(third);
    EXPECT_EQ(third->size(), VoiceBands::bandCount);
    const auto longer = sineAt(500, 200, 0.5);
    EXPECT_FALSE(bands.feed(longer.data(), longer.size())); // 244
    EXPECT_TRUE(bands.feed(block.data(), 12)); // 256

    // One long block gives one analysis and carries 232.
    VoiceBands other;
    const auto long_ = sineAt(500, 1000, 0.5);
    // 1000 = 3 × 256 + 232: three full windows, yet one result for the call.
    EXPECT_TRUE(other.feed(long_.data(), long_.size()));
    // 232 + 23 = 255, one sample short; the next single sample completes the window.
    EXPECT_FALSE(other.feed(long_.data(), 23));
    EXPECT_TRUE(other.feed(long_.data(), 1));
}

TEST(VoiceBands, APureToneAtFiveHundredHertzPeaksAtBandFortyEight)
{
    VoiceBands bands;
    const auto tone = sineAt(500, 512, 0.5); // about −9 dBFS: loud enough for a full peak
    const auto result = bands.feed(tone.data(), tone.size());
    ASSERT_TRUE(result);
    const auto peak = std::max_element(result->begin(), result->end());
    // max_element returns the first of equal maxima, so no band below 48 reaches the peak value.
    EXPECT_EQ(peak - result->begin(), 48);
    EXPECT_FLOAT_EQ(*peak, 1.0F);
    EXPECT_LT((*result)[0], 0.5F);
}

TEST(VoiceBands, QuietWindowsGiveZerosAndLoudnessScalesThePeak)
{
    VoiceBands silent;
    const std::vector<float> zeros(512, 0.0F);
    const auto none = silent.feed(zeros.data(), zeros.size());
    ASSERT_TRUE(none);
    // Silence still returns a result, filled with zeros; an empty optional means too few samples.
    EXPECT_TRUE(std::all_of(none->begin(), none->end(), [](float v) { return v == 0.0F; }));

    // −35 dBFS (rms): halfway up the 30 dB scale.
    VoiceBands quiet;
    // The factor √2 turns the wanted rms into a sine's amplitude: 0.0178 rms needs about 0.0251.
    // On a scale from −50 to −20 dB, −35 dB lies at 15 / 30 = 0.5.
    const auto tone = sineAt(500, 512, std::pow(10.0, -35.0 / 20.0) * std::sqrt(2.0));
    const auto result = quiet.feed(tone.data(), tone.size());
    ASSERT_TRUE(result);
    EXPECT_NEAR(*std::max_element(result->begin(), result->end()), 0.5F, 0.03F);
}
