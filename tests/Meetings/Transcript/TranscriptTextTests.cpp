#include "Meetings/Transcript/NotesBudget.h"
#include "Meetings/Transcript/TranscriptText.h"
#include "tests/Meetings/Support/Segments.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace corvane;
using Source = MeetingSegmentRecord::Source;

namespace {

using test::segment;


std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i ? "\n" : "") + parts[i];
    }
    return text;
}

} // namespace

TEST(TranscriptText, LinesLabelEachLaneWithoutTheUsersNames)
{
    // GIVEN a "you" line that carries a speaker number, a "them" line without one and one of speaker 2
    const std::vector segments {
        segment(Source::you, 4, 7, "Shall we start?"),
        segment(Source::them, std::nullopt, 59.99, "  Yes. "),
        segment(Source::them, 2, 75.4, "Pricing first."),
    };
    // THEN the lines use "You", "Them" and "Speaker 2", and the text unchanged
    EXPECT_EQ(TranscriptText::lines(segments), (std::vector<std::string> {
                                                   "[00:07] You: Shall we start?",
                                                   "[00:59] Them:   Yes. ",
                                                   "[01:15] Speaker 2: Pricing first.",
                                               }));
    EXPECT_TRUE(TranscriptText::lines({}).empty());
}

TEST(TranscriptText, TimeTruncatesAndShowsHoursFromOneHourOn)
{
    const std::vector<std::pair<double, std::string>> cases {
        { 7, "00:07" },        { 59.99, "00:59" },     { 3599.5, "59:59" },     { 3600, "1:00:00" },
        { -4, "00:00" },       { 36000, "10:00:00" }, { 43389, "12:03:09" },   { 75.4, "01:15" },
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(TranscriptText::time(seconds), text) << seconds;
    }
}

TEST(TranscriptText, LabelUsesAStoredNameAndFallsBackToTheNumber)
{
    const std::map<std::int64_t, std::string> names { { 1, "Ana Lucía" } };
    EXPECT_EQ(TranscriptText::label(Source::you, 1, names), "You");
    EXPECT_EQ(TranscriptText::label(Source::them, std::nullopt, names), "Them");
    EXPECT_EQ(TranscriptText::label(Source::them, 1, names), "Ana Lucía");
    EXPECT_EQ(TranscriptText::label(Source::them, 3, names), "Speaker 3");
}

TEST(TranscriptText, WordCountSplitsAtUnicodeWhitespace)
{
    // Blanks and a line break around two words, and an empty text, count 2.
    EXPECT_EQ(TranscriptText::wordCount({ segment(Source::you, {}, 0, "  two\nwords \t"), segment(Source::them, {}, 1, "") }), 2);
    // No-break and ideographic spaces separate words too; a word of other scripts counts once.
    EXPECT_EQ(TranscriptText::wordCount({ segment(Source::you, {}, 0, "a\u00a0b\u3000c d\u2028e 日本語") }), 6);
    EXPECT_EQ(TranscriptText::wordCount({ segment(Source::you, {}, 0, " \n\t ") }), 0);
}

TEST(TranscriptText, ChunksGroupLinesWithinTheBudget)
{
    // GIVEN lines of 4, 4 and 2 characters
    const std::vector<std::string> lines { "aaaa", "bbbb", "cc" };
    struct Case {
        std::int64_t budget;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases {
        { 10, { "aaaa\nbbbb", "cc" } },
        { 9, { "aaaa\nbbbb", "cc" } },
        { 8, { "aaaa", "bbbb\ncc" } },
        { 1, { "aaaa", "bbbb", "cc" } },
    };
    for (const auto& c : cases) {
        const auto chunks = TranscriptText::chunks(lines, c.budget);
        EXPECT_EQ(chunks, c.chunks) << "budget " << c.budget;
        // Joining the chunks gives the lines back.
        EXPECT_EQ(joined(chunks), joined(lines));
    }
    // A line longer than the budget is a chunk of its own, uncut.
    EXPECT_EQ(TranscriptText::chunks({ std::string(30, 'x') }, 10), std::vector<std::string> { std::string(30, 'x') });
    EXPECT_TRUE(TranscriptText::chunks({}, 10).empty());
}

TEST(TranscriptText, CharactersAreUserPerceived)
{
    // A family emoji of seven code points, a flag, an accent that combines, and "\r\n" each count once.
    EXPECT_EQ(TranscriptText::characterCount("👨‍👩‍👧‍👦"), 1);
    EXPECT_EQ(TranscriptText::characterCount("🇩🇪ok"), 3);
    EXPECT_EQ(TranscriptText::characterCount("e\u0301"), 1);
    EXPECT_EQ(TranscriptText::characterCount("a\r\nb"), 3);
    EXPECT_EQ(TranscriptText::characterCount(""), 0);
    // So two emoji lines of one character each fit a budget of 3 together.
    EXPECT_EQ(TranscriptText::chunks({ "👨‍👩‍👧‍👦", "👍🏽" }, 3), std::vector<std::string> { "👨‍👩‍👧‍👦\n👍🏽" });
}

TEST(NotesBudget, LocalAndCloudLimits)
{
    EXPECT_EQ(NotesBudget::forCloud(false), (NotesBudget { 24000, 16000 }));
    EXPECT_EQ(NotesBudget::forCloud(true), (NotesBudget { 400000, 200000 }));
    EXPECT_EQ(NotesBudget::local, NotesBudget::forCloud(false));
    EXPECT_EQ(NotesBudget::cloud, NotesBudget::forCloud(true));
}
