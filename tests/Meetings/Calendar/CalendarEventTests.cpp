/*
 * Checks how calendar events are chosen for the present moment, for the list of coming meetings
 * and for reminders, and how their texts are tidied. Times are offsets from one fixed noon that is
 * passed in as the current time, so results don't depend on the day the tests run. Most of the
 * checks sit on the edges of a time window, with one value just inside and one just outside.
 */
#include "Meetings/Calendar/CalendarEvent.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// 23 December 2026, 12:00 UTC.
const Date noon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 23) + 12h;

CalendarEvent event(std::string title, Date start, Date end, std::vector<std::string> people = { "Ann" })
{
    // The title doubles as the id, so a test that changes only one of them afterwards can tell
    // which event came back.
    return CalendarEvent::make(title, title, start, end, false, people, false, true);
}

} // namespace

TEST(CalendarEvent, TheEventForNowIsTheNearestStartInsideItsWindow)
{
    struct Case {
        const char* name;
        std::vector<CalendarEvent> events;
        std::optional<std::string> expected;
    };
    // A start counts from 600 s ahead, and 1800 s ago is still inside; an event ending exactly now
    // is over. Distance ignores direction: 5 minutes ahead beats 20 minutes ago, and 5 minutes
    // either way is a tie.
    const std::vector<Case> cases {
        { "600 s ahead", { event("a", noon + 600s, noon + 1h) }, "a" },
        { "601 s ahead", { event("a", noon + 601s, noon + 1h) }, std::nullopt },
        { "1800 s ago", { event("a", noon - 1800s, noon + 1h) }, "a" },
        { "ends now", { event("a", noon - 60s, noon) }, std::nullopt },
        { "blank title", { event("   ", noon, noon + 1h) }, std::nullopt },
        { "nearer wins", { event("old", noon - 20min, noon + 1h), event("soon", noon + 5min, noon + 1h) }, "soon" },
        { "tie: first listed", { event("before", noon - 5min, noon + 1h), event("after", noon + 5min, noon + 1h) }, "before" },
    };
    for (const auto& c : cases) {
        const auto found = CalendarEvent::current(c.events, noon);
        EXPECT_EQ(found ? std::optional(found->title) : std::nullopt, c.expected) << c.name;
    }
    // Starts exactly now, so only the all-day flag can rule it out.
    auto allDay = event("day", noon, noon + 1h);
    allDay.isAllDay = true;
    EXPECT_EQ(CalendarEvent::current({ allDay }, noon), std::nullopt);
}

TEST(CalendarEvent, ComingUpKeepsTodaysOwnMeetingsOnceEach)
{
    auto lonely = event("lonely", noon + 1h, noon + 2h, {});
    auto linked = lonely;
    linked.title = "linked";
    linked.hasCallLink = true;
    auto notMine = event("not mine", noon + 1h, noon + 2h);
    notMine.isMine = false;
    auto copy = event("sync", noon + 3h, noon + 4h);
    copy.id = "other calendar";
    // "yesterday" began at 20:00 the day before but runs until 13:00, so it stays; "tomorrow"
    // starts at 09:00 on the 24th.
    const std::vector<CalendarEvent> events {
        event("sync", noon + 3h, noon + 4h), copy, event("yesterday", noon - 16h, noon + 1h),
        event("tomorrow", noon + 21h, noon + 22h), lonely, linked, notMine, event("   ", noon + 1h, noon + 2h),
    };
    std::vector<std::string> titles;
    for (const auto& e : CalendarEvent::comingUp(events, noon, "UTC")) {
        titles.push_back(e.title + "/" + e.id);
    }
    // Ordered by start, not by input. An event without people needs a call link, and of two with
    // the same title and times the first listed stays. "linked" still carries the id it was copied
    // with.
    EXPECT_EQ(titles, (std::vector<std::string> { "yesterday/yesterday", "linked/lonely", "sync/sync" }));
}

TEST(CalendarEvent, RemindersComeFromAMinuteBeforeToTwoMinutesAfterTheStart)
{
    const auto e = event("a", noon, noon + 1h);
    // The window includes its first second and excludes its last: -60 s is due, 120 s is not.
    const std::vector<std::pair<std::chrono::seconds, bool>> times { { -61s, false }, { -60s, true }, { 119s, true }, { 120s, false } };
    for (const auto& [offset, due] : times) {
        EXPECT_EQ(CalendarEvent::dueReminders({ e }, noon + offset, std::nullopt).size(), due ? 1U : 0U) << offset.count();
    }
    // A third argument 5 or 10 minutes before now holds the reminder back; 15 minutes before no
    // longer does.
    EXPECT_TRUE(CalendarEvent::dueReminders({ e }, noon, noon - 5min).empty());
    EXPECT_TRUE(CalendarEvent::dueReminders({ e }, noon, noon - 10min).empty());
    EXPECT_EQ(CalendarEvent::dueReminders({ e }, noon, noon - 15min).size(), 1U);
}

TEST(CalendarEvent, TextsNamesAndSummaries)
{
    EXPECT_TRUE(CalendarEvent::containsCallLink("Join: HTTPS://Meet.Google.com/abc-defg"));
    EXPECT_TRUE(CalendarEvent::containsCallLink("https://app.slack.com/huddle/T1/C2"));
    // The bare host has no path to a meeting, so it is no call link.
    EXPECT_FALSE(CalendarEvent::containsCallLink("https://zoom.us"));
    EXPECT_FALSE(CalendarEvent::containsCallLink("room 4, building B"));

    EXPECT_EQ(CalendarEvent::personName("mailto:ann.lee@example.com"), "ann.lee");
    EXPECT_EQ(CalendarEvent::personName("MAILTO:bo@example.com"), "bo");
    // Without a mailto: prefix the text is only trimmed, and the address stays.
    EXPECT_EQ(CalendarEvent::personName("  Ann Lee <ann@example.com>\n"), "Ann Lee <ann@example.com>");
    EXPECT_EQ(CalendarEvent::personName("carl"), "carl");

    EXPECT_EQ(CalendarEvent::peopleSummary({}), std::nullopt);
    EXPECT_EQ(CalendarEvent::peopleSummary({ "A", "B" }), "A, B");
    EXPECT_EQ(CalendarEvent::peopleSummary({ "A", "B", "C", "D", "E" }), "A, B and 3 more");

    const auto made = CalendarEvent::make("x", "\n Title \t", noon, noon, false, { "A", "B", "A" }, false, false);
    EXPECT_EQ(made.title, "Title");
    EXPECT_EQ(made.people, (std::vector<std::string> { "A", "B" }));
}
