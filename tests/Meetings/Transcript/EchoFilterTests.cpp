/*
 * Checks how "you" lines that repeat what the "them" lane said are recognised and dropped from a
 * transcript. The tests build up from the parts, word sets and time coverage, to the decision on
 * one line and then to filtering a whole list. An echo needs both enough shared time and enough
 * shared words, so the tables vary one while the other stays high. The helpers build lines in
 * memory, so no database is needed.
 */
#include "Meetings/Transcript/EchoFilter.h"

#include <gtest/gtest.h>

using namespace corvane;
using Source = MeetingSegmentRecord::Source;

namespace {

MeetingSegmentRecord line(Source source, double start, double end, std::string text)
{
    MeetingSegmentRecord record;
    record.source = source;
    record.start = start;
    record.end = end;
    record.text = std::move(text);
    return record;
}

MeetingSegmentRecord you(double start, double end, std::string text)
{
    return line(Source::you, start, end, std::move(text));
}

MeetingSegmentRecord them(double start, double end, std::string text)
{
    return line(Source::them, start, end, std::move(text));
}

// Reduces lines to their texts, so a comparison shows both which lines were kept and in what
// order.
std::vector<std::string> texts(const std::vector<MeetingSegmentRecord>& lines)
{
    std::vector<std::string> result;
    for (const auto& l : lines)
        result.push_back(l.text);
    return result;
}

} // namespace

TEST(EchoFilter, WordSetsFoldCaseAndSplitAtEveryNonLetterOrDigit)
{
    // The expected values are sets, so a repeated word counts once and word order has no effect on
    // a match. An apostrophe splits too: "It's" gives "it" and "s".
    const std::vector<std::pair<std::string, std::set<std::string>>> cases {
        { "It's 5-ish", { "it", "s", "5", "ish" } },
        { "Okay, let's start.", { "okay", "let", "s", "start" } },
        { "okay okay OKAY", { "okay" } },
        { "...!?", {} },
        { "", {} },
        { "Über—straße ÇA", { "über", "straße", "ça" } },
        { "Число ٣ 東京", { "число", "٣", "東京" } },
    };
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(EchoFilter::wordSet(text), words) << text;
    }
}

TEST(EchoFilter, CoverageCountsOverlappingLinesOnceWithinTheWindow)
{
    // Out of order on purpose: the spans 0-4, 3-6 and 5-8 join into 0-8, which is 8 s, although
    // their lengths add up to 10. Cut to the window 2-7 they cover 5 s.
    const std::vector<MeetingSegmentRecord> lines { them(5, 8, ""), them(0, 4, ""), them(3, 6, "") };
    EXPECT_DOUBLE_EQ(EchoFilter::coverage(lines), 8.0);
    EXPECT_DOUBLE_EQ(EchoFilter::coverage(lines, 2, 7), 5.0);
    EXPECT_DOUBLE_EQ(EchoFilter::coverage(lines, 9, 12), 0.0);
    EXPECT_DOUBLE_EQ(EchoFilter::coverage({}), 0.0);
}

TEST(EchoFilter, IsEcho)
{
    struct Case {
        const char* name;
        MeetingSegmentRecord line;
        std::vector<MeetingSegmentRecord> others;
        bool expected;
    };
    // Six different words, used on both sides where a case is about time, so that the word match
    // is perfect and the overlap alone decides. In the 0.33 case the lines share 9-10, 1 s of the
    // shorter line's 3 s.
    const std::string words = "we ship the build on friday";
    // The word score is shared words divided by all different words of both sides. Four shared of
    // eight gives 0.5 and still counts as an echo, while four of nine gives 0.44 and doesn't.
    const std::vector<Case> cases {
        { "short them line inside a you line, same words", you(2, 4, words), { them(2.5, 3.5, words) }, true },
        { "short you line inside a long them line", you(10, 11, words), { them(0, 30, words) }, true },
        { "touching at the end: ratio 0.33", you(0, 10, words), { them(9, 12, words) }, false },
        { "no time overlap at all", you(0, 2, words), { them(3, 5, words) }, false },
        { "punctuation only", you(0, 2, "... !"), { them(0, 2, "... !") }, false },
        { "case and punctuation: 2 of 5 words", you(0, 2, "Okay, let's start."), { them(0, 2, "okay lets start") },
          false },
        { "zero-length them line", you(0, 2, words), { them(1, 1, words) }, false },
        { "Jaccard exactly 0.5", you(0, 2, "a b c d"), { them(0, 2, "a b c d e f g h") }, true },
        { "Jaccard just below 0.5", you(0, 2, "a b c d"), { them(0, 2, "a b c d e f g h i") }, false },
        { "two them lines together", you(0, 4, "a b c d e"), { them(0, 2, "a b"), them(2, 4, "c d") }, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EchoFilter::isEcho(c.line, c.others), c.expected) << c.name;
    }
    // The overload for a single other line must agree with the list version, here on the first
    // case of the table.
    EXPECT_TRUE(EchoFilter::isEcho(you(2, 4, words), them(2.5, 3.5, words)));
}

TEST(EchoFilter, RemoveEchoesDropsOnlyEchoedYouLinesAndKeepsTheOrder)
{
    // GIVEN an echo of one them line, an echo split over two them lines, an echo-like them
    // line, a you line that overlaps nothing and one that says something else
    const std::vector<MeetingSegmentRecord> lines {
        them(0, 2, "hello everyone thanks for joining"),
        you(0.2, 2.1, "hello everyone thanks for joining"), // echo of one line
        you(3, 4, "my own words"), // overlaps nothing
        them(5, 7, "first the budget"),
        them(7, 9, "then the roadmap"),
        you(5, 9, "first budget then roadmap"), // echo of both together only
        them(5.5, 6.5, "first the budget"), // a them line is never dropped
        you(10, 12, "sounds good to me"),
        them(10, 12, "can everyone hear me"),
    };
    // The second "first the budget" starts at 5.5 s but stays after the line from 7 s, so the
    // result follows the input order and isn't sorted by time. "sounds good to me" stays despite
    // its full overlap, as it shares just "me" of seven different words.
    const auto kept = EchoFilter::removeEchoes(lines);
    EXPECT_EQ(texts(kept), (std::vector<std::string> {
                               "hello everyone thanks for joining",
                               "my own words",
                               "first the budget",
                               "then the roadmap",
                               "first the budget",
                               "sounds good to me",
                               "can everyone hear me",
                           }));
}

TEST(EchoFilter, AnEchoSpreadOverTwoThemLinesPassesOneAtATimeButNotTogether)
{
    // 2 of 5 words with each them line, 4 of 5 with both
    const auto line = you(0, 4, "a b c d e");
    // Each half alone scores 2 of 5, or 0.4, which is below the limit of 0.5; together they score
    // 0.8.
    const std::vector<MeetingSegmentRecord> spread { them(0, 2, "a b"), them(2, 4, "c d") };
    // line by line, as the live pipeline tests: kept
    EXPECT_FALSE(EchoFilter::isEcho(line, spread[0]));
    EXPECT_FALSE(EchoFilter::isEcho(line, spread[1]));
    // the whole transcript: dropped
    std::vector<MeetingSegmentRecord> all = spread;
    // The "you" line goes in last although it starts at 0, so it has to be matched with lines that
    // come before it in the list.
    all.push_back(line);
    EXPECT_EQ(EchoFilter::removeEchoes(all).size(), 2U);
}
