#include "Meetings/Chat/Citations.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

std::vector<MeetingSegmentRecord> segments(std::vector<std::pair<double, double>> spans)
{
    std::vector<MeetingSegmentRecord> made;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        MeetingSegmentRecord s;
        s.id = std::int64_t(i + 1);
        s.start = spans[i].first;
        s.end = spans[i].second;
        made.push_back(s);
    }
    return made;
}

} // namespace

TEST(Citations, FindsBracketedTimesOnly)
{
    struct Case {
        std::string text;
        std::vector<double> seconds;
    };
    const std::vector<Case> cases {
        { "As said [12:34] and [1:02:03].", { 754, 3723 } },
        { "[0:07][99:59]", { 7, 5999 } },
        { "x[5:00]y", { 300 } },
        // Ranges, lists, fractions, three-digit minutes, seconds of 60 or more: plain text.
        { "[1:00-2:00] [1:00, 2:00] [1:00.5] [100:00] [1:60] [1:2] [:30] [] [1:00:60]", {} },
        // Only ASCII digits count.
        { "[١:٠٠]", {} },
        // Hours first; when the third part fails, minutes and seconds need the bracket next.
        { "[1:02:3] [01:02:03]", { 3723 } },
    };
    for (const auto& c : cases) {
        std::vector<double> found;
        for (const auto& citation : Citations::times(c.text)) {
            found.push_back(citation.seconds);
        }
        EXPECT_EQ(found, c.seconds) << c.text;
    }
    // The range covers the brackets.
    const auto one = Citations::times("See [1:05].");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (Citations::Citation { 4, 6, 65 }));
}

TEST(Citations, ATimePointsAtTheLatestSegmentStartedByThen)
{
    // [0:07] with starts at 2.0 and 6.8 s: the second (its start rounds down to 6).
    EXPECT_EQ(Citations::segment(7, segments({ { 2, 5 }, { 6.8, 9 } })), 1u);
    // [1:05] with starts at 60.2 and 65.9 s: the 65.9 s one; two at 60.2: the first listed.
    EXPECT_EQ(Citations::segment(65, segments({ { 60.2, 62 }, { 65.9, 70 } })), 1u);
    EXPECT_EQ(Citations::segment(65, segments({ { 60.2, 62 }, { 60.2, 63 } })), 0u);
    // Up to 5 s past the last end still links; later does not.
    const auto lastAt100 = segments({ { 90, 100 } });
    EXPECT_EQ(Citations::segment(105, lastAt100), 0u);
    EXPECT_EQ(Citations::segment(106, lastAt100), std::nullopt);
    // A pause between segments points at the earlier one; before the first, nothing.
    EXPECT_EQ(Citations::segment(30, segments({ { 10, 20 }, { 40, 50 } })), 0u);
    EXPECT_EQ(Citations::segment(9, segments({ { 10, 20 } })), std::nullopt);
    EXPECT_EQ(Citations::segment(0, {}), std::nullopt);
    EXPECT_EQ(Citations::link(42), "corvane-cite:42");
}
