#include "Engine/Speech/Whisper/WhisperSegments.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

constexpr int t0 = 100; //!< the first timestamp token: t0 + n is n × 0.02 s

//! Text tokens decode to " w<id>", token 9 to a lone space, timestamps to nothing.
std::string decode(const std::vector<int>& tokens)
{
    std::string text;
    for (int t : tokens) {
        if (t == 9) text += " ";
        else if (t < t0) text += " w" + std::to_string(t);
    }
    return text;
}

} // namespace

TEST(WhisperSegments, CutsAtTimestampPairsAndDropsEmptyOrInstantSegments)
{
    struct Case {
        const char* what;
        std::vector<int> tokens;
        std::vector<WhisperSegment> segments; // the window starts at 30 s
        std::size_t advance;                  // mel frames, of a 3,000-frame window
    } cases[] = {
        { "two pairs, ending on a single timestamp",
          { t0, 1, 2, t0 + 50, t0 + 50, 3, t0 + 100 },
          { { 30.0, 31.0, " w1 w2" }, { 31.0, 32.0, " w3" } },
          3000 },
        { "a pair that starts where it ends, then a cut-off segment",
          { t0, 1, t0, t0, 2, t0 + 50, t0 + 50 },
          { { 30.0, 31.0, " w2" } },
          100 },
        { "a segment of only white space",
          { t0, 9, t0 + 50, t0 + 50, 1, t0 + 100, t0 + 100 },
          { { 31.0, 32.0, " w1" } },
          200 },
        { "text without timestamps spans the window", { 1, 2 }, { { 30.0, 60.0, " w1 w2" } }, 3000 },
        { "nothing sampled", {}, {}, 3000 },
        { "a pair closing at 0.00 moves on by one step", { t0, t0 + 50 }, {}, 2 },
    };
    for (const auto& c : cases) {
        const auto window = cutWindowSegments(c.tokens, t0, 3000, 30.0, decode);
        EXPECT_EQ(window.segments, c.segments) << c.what;
        EXPECT_EQ(window.advanceFrames, c.advance) << c.what;
    }
}
