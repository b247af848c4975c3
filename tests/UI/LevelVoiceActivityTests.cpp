#include "UI/App/LevelVoiceActivity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

std::vector<float> tone(double seconds, float amplitude)
{
    std::vector<float> out(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * float(std::sin(2 * M_PI * 220 * double(i) / 16000));
    }
    return out;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(LevelVoiceActivity, FindsLoudStretchesBridgesShortGapsAndDropsClicks)
{
    const std::vector<float> silence(16000, 0.0f);
    const std::vector<float> hum = tone(1.0, 0.01f); // -46 dBFS RMS: below the threshold
    EXPECT_TRUE(LevelVoiceActivity::ranges({}).empty());
    EXPECT_TRUE(LevelVoiceActivity::ranges(join({ silence, hum, silence })).empty());
    EXPECT_TRUE(LevelVoiceActivity::ranges(join({ silence, tone(0.06, 0.5f), silence })).empty()) << "a click";

    // Two words 0.5 s apart are one stretch; a second stretch after 1 s of silence is another.
    const auto ranges = LevelVoiceActivity::ranges(
        join({ silence, tone(0.48, 0.3f), std::vector<float>(8000, 0.0f), tone(0.48, 0.3f), silence,
               tone(0.48, 0.3f) }));
    ASSERT_EQ(ranges.size(), 2u);
    // Ranges start at the 30 ms frame that holds the onset.
    EXPECT_NEAR(double(ranges[0].lower), 16000.0, 480.0);
    EXPECT_NEAR(double(ranges[0].upper), 16000.0 + 7680 + 8000 + 7680, 480.0);
    EXPECT_NEAR(double(ranges[1].lower), 16000.0 + 7680 + 8000 + 7680 + 16000, 480.0);
}

} // namespace
} // namespace corvane
