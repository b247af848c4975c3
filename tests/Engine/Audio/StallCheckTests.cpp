#include "Engine/Audio/StallCheck.h"

#include <gtest/gtest.h>

using namespace corvane;
using Change = StallCheck::Change;

namespace {

//! Ticks until the first report; how many ticks that took (0 when none within 100).
int ticksUntilStalled(StallCheck& check)
{
    for (int tick = 1; tick <= 100; ++tick) {
        if (check.tick() == Change::stalled) {
            return tick;
        }
    }
    return 0;
}

} // namespace

TEST(StallCheck, AFreshCheckStallsOnTheSixthUnfedTickAndReportsOnce)
{
    StallCheck check(2, 4);
    EXPECT_EQ(check, (StallCheck { 2, 4 }));
    EXPECT_EQ(check.missed, -4);
    for (int tick = 1; tick <= 5; ++tick) {
        EXPECT_EQ(check.tick(), std::nullopt) << "tick " << tick;
    }
    EXPECT_EQ(check.tick(), Change::stalled);
    EXPECT_EQ(check.tick(), std::nullopt);

    // A feed after the stall resumes once, then fed ticks report nothing.
    check.feed();
    EXPECT_EQ(check.tick(), Change::resumed);
    EXPECT_EQ(check.missed, 0);
    check.feed();
    EXPECT_EQ(check.tick(), std::nullopt);
}

TEST(StallCheck, AFeedDuringTheGraceEndsItQuietly)
{
    StallCheck check(2, 4);
    check.tick();
    check.feed();
    EXPECT_EQ(check.tick(), std::nullopt);
    EXPECT_EQ(check.missed, 0);
    // With the grace over, two unfed ticks make a stall.
    EXPECT_EQ(check.tick(), std::nullopt);
    EXPECT_EQ(check.tick(), Change::stalled);
}

TEST(StallCheck, QuietRearmsDoubleTheGraceUpToSixtyFourTicks)
{
    // quiet re-arms before this one → missed after it, ticks until stalled
    const struct {
        std::int64_t missed;
        int ticks;
    } table[] = { { -4, 6 }, { -8, 10 }, { -16, 18 }, { -32, 34 }, { -64, 66 }, { -64, 66 } };
    StallCheck check(2, 4);
    for (const auto& row : table) {
        check.rearm();
        EXPECT_EQ(check.missed, row.missed);
        StallCheck copy = check;
        EXPECT_EQ(ticksUntilStalled(copy), row.ticks) << "missed " << row.missed;
    }
    // Audio resets the back-off.
    check.feed();
    check.rearm();
    EXPECT_EQ(check.missed, -4);
}

TEST(StallCheck, RearmClearsAFeedThatCameJustBefore)
{
    StallCheck check(2, 4);
    check.feed();
    check.rearm();
    EXPECT_FALSE(check.fed);
    EXPECT_EQ(check.tick(), std::nullopt);
    EXPECT_EQ(check.missed, -3);
}
