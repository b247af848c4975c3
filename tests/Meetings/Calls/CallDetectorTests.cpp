#include "Meetings/Calls/CallApps.h"
#include "Meetings/Calls/CallDetector.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;
using Kind = CallDetector::Event::Kind;
using Events = std::vector<CallDetector::Event>;

namespace {

const Date t0 = std::chrono::sys_days(std::chrono::year(2026) / 12 / 23);

Date at(double seconds)
{
    return t0 + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

CallDetector::Event ask(const char* app)
{
    return { Kind::askToRecord, app };
}

} // namespace

TEST(CallApps, MapsBinariesAndDesktopIdsToOneNamePerApplication)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases {
        { "zoom", "Zoom" }, { "us.zoom.Zoom", "Zoom" }, { "zoom.helper", "Zoom" }, { "zoomer", std::nullopt },
        { "Zoom", std::nullopt }, { "teams-for-linux", "Microsoft Teams" }, { "skypeforlinux", "Skype" },
        { "slack", "Slack" }, { "discord", "Discord" }, { "firefox", "Firefox" },
        { "org.mozilla.firefox", "Firefox" }, { "chrome", "Google Chrome" }, { "pacat", std::nullopt },
    };
    for (const auto& [identifier, name] : cases) {
        EXPECT_EQ(CallApps::name(identifier), name) << identifier;
    }
    EXPECT_EQ(CallApps::names({ "zoom", "us.zoom.Zoom", "parecord" }), (std::set<std::string> { "Zoom" }));
}

TEST(CallDetector, AsksToRecordAfterThreeSecondsAndWithdrawsWhenTheCallEnds)
{
    CallDetector detector;
    EXPECT_EQ(detector.update({}, std::nullopt, at(0)), Events {});
    EXPECT_EQ(detector.update({ "Zoom" }, std::nullopt, at(0)), Events {});
    EXPECT_EQ(detector.update({ "Zoom" }, std::nullopt, at(2.9)), Events {});
    // Unseen before settling: forgotten at once, and its count starts again.
    EXPECT_EQ(detector.update({}, std::nullopt, at(2.95)), Events {});
    EXPECT_EQ(detector.update({ "Zoom", "Slack" }, std::nullopt, at(3)), Events {});
    // Two settle in one step: one ask, the first in name order.
    EXPECT_EQ(detector.update({ "Zoom", "Slack" }, std::nullopt, at(6)), Events { ask("Slack") });
    EXPECT_EQ(detector.active, (std::vector<std::string> { "Slack", "Zoom" }));
    // Active ones stay through 4.9 s unseen and leave at 5.0 s.
    EXPECT_EQ(detector.update({}, std::nullopt, at(10.9)), Events {});
    EXPECT_EQ(detector.update({}, std::nullopt, at(11)), (Events { { Kind::withdrawAskToRecord, {} } }));
    EXPECT_EQ(detector.update({}, std::nullopt, at(12)), Events {});
}

TEST(CallDetector, AsksToEndOnlyWhenNoCallApplicationUsesTheMicrophone)
{
    CallDetector detector;
    detector.update({ "Zoom" }, std::nullopt, at(0));
    EXPECT_EQ(detector.update({ "Zoom" }, std::nullopt, at(3)), Events { ask("Zoom") });
    // The meeting starts: the ask is withdrawn first.
    EXPECT_EQ(detector.update({ "Zoom" }, 1, at(4)), (Events { { Kind::withdrawAskToRecord, {} } }));
    detector.update({ "Zoom" }, 1, at(20));
    // Zoom stops at 20 s while Slack has just begun: no ask while Slack is unsettled.
    EXPECT_EQ(detector.update({ "Slack" }, 1, at(25)), Events {});
    EXPECT_EQ(detector.endPending, "Zoom");
    EXPECT_EQ(detector.update({}, 1, at(26)), (Events { { Kind::askToEnd, "Zoom" } }));
    // A call application joining takes the ask back; a new meeting id clears everything.
    detector.update({ "Teams" }, 1, at(27));
    EXPECT_EQ(detector.update({ "Teams" }, 1, at(30)), (Events { { Kind::withdrawAskToEnd, {} } }));
    EXPECT_EQ(detector.update({ "Teams" }, 2, at(31)), Events {});
    EXPECT_FALSE(detector.askedToRecord);
}

TEST(CallDetector, AClockSetBackHoldsEverythingUntilTheIntervalsCatchUp)
{
    CallDetector detector;
    detector.update({ "Zoom" }, std::nullopt, at(100));
    EXPECT_EQ(detector.update({ "Zoom" }, std::nullopt, at(50)), Events {});
    EXPECT_EQ(detector.update({ "Zoom" }, std::nullopt, at(103)), Events { ask("Zoom") });
    EXPECT_EQ(detector.update({}, std::nullopt, at(60)), Events {});
    EXPECT_EQ(detector.active, (std::vector<std::string> { "Zoom" }));
}
