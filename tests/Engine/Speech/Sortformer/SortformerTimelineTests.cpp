#include "Engine/Speech/Sortformer/SortformerTimeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

using Segment = SortformerTimeline::Segment;

//! Probabilities for two speakers from two strings of frames: '#' speaking (0.9), '+' just
//! at the onset (0.5), '.' silent (0.1).
std::vector<float> frames(const std::string& a, const std::string& b)
{
    auto level = [](char c) { return c == '#' ? 0.9f : c == '+' ? 0.5f : 0.1f; };
    std::vector<float> out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        out.push_back(level(a[i]));
        out.push_back(level(i < b.size() ? b[i] : '.'));
    }
    return out;
}

std::vector<Segment> all(SortformerTimeline& timeline, const std::vector<float>& probabilities)
{
    auto out = timeline.append(probabilities);
    auto rest = timeline.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(SortformerTimeline, TurnsProbabilitiesIntoTurns)
{
    struct Case {
        const char* name;
        SortformerTimelineConfig config;
        std::string a, b;
        std::vector<Segment> expected;
    };
    const SortformerTimelineConfig plain { 0.5f, 0.5f, 0, 0, 0, 0 };
    const std::vector<Case> cases {
        { "silence", plain, "..........", "", {} },
        { "one turn; the onset is strict", plain, "..+##.....", "", { { 0, 3, 5 } } },
        { "overlapping speakers", plain, ".####.....", "...####...", { { 0, 1, 5 }, { 1, 3, 7 } } },
        { "a turn still open at the end", plain, "......####", "", { { 0, 6, 10 } } },
        { "short gaps merge", { 0.5f, 0.5f, 0, 0, 0, 3 }, "##..##...##", "", { { 0, 0, 6 }, { 0, 9, 11 } } },
        { "short turns drop", { 0.5f, 0.5f, 0, 0, 3, 0 }, "##...###..", "", { { 0, 5, 8 } } },
        { "dropping before closing gaps", { 0.5f, 0.5f, 0, 0, 3, 2 }, "#.#..###.#", "", { { 0, 5, 8 } } },
        { "padding makes turns overlap and merge", { 0.5f, 0.5f, 1, 1, 0, 0 }, "##...##...", "", { { 0, 0, 3 }, { 0, 4, 8 } } },
        { "touching padded turns merge", { 0.5f, 0.5f, 1, 1, 0, 0 }, "##..##....", "", { { 0, 0, 7 } } },
        { "padding, never before the start", { 0.5f, 0.5f, 2, 1, 0, 0 }, ".##....##.", "", { { 0, 0, 4 }, { 0, 5, 10 } } },
        { "hysteresis", { 0.6f, 0.3f, 0, 0, 0, 0 }, "..+#+..#..", "", { { 0, 3, 5 }, { 0, 7, 8 } } },
        { "a turn too short is dropped at the end too", { 0.5f, 0.5f, 0, 0, 2, 0 }, ".........#", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SortformerTimeline timeline(2, c.config);
        EXPECT_EQ(all(timeline, frames(c.a, c.b)), c.expected);
        EXPECT_TRUE(timeline.tentative().empty());
    }
}

// GIVEN a turn that ended, with gaps merged up to 3 frames
// WHEN frames arrive one at a time
// THEN the turn is final only once the gap is long enough, the cursor never passes a turn
// that is not yet reported, and it never moves back
TEST(SortformerTimeline, ReportsTurnsOnceNothingCanChangeThem)
{
    SortformerTimeline timeline(2, { 0.5f, 0.5f, 1, 0, 0, 3 });
    const auto probabilities = frames("..###.....##..", "......#.......");
    std::vector<std::pair<std::int64_t, std::vector<Segment>>> seen;
    std::int64_t last = 0;
    for (std::size_t f = 0; f < probabilities.size() / 2; ++f) {
        auto out = timeline.append(std::span(probabilities).subspan(f * 2, 2));
        EXPECT_GE(timeline.finalizedFrames(), last);
        last = timeline.finalizedFrames();
        for (const auto& t : timeline.tentative()) {
            EXPECT_GE(t.end, timeline.finalizedFrames()) << "a tentative turn lies wholly before the cursor";
        }
        if (!out.empty()) {
            seen.emplace_back(std::int64_t(f), out);
        }
    }
    // Speaker 0's first turn [1, 5) (padded by one) is final when frame 8 arrives: a new
    // turn at frame 9 would start at 8, three frames after its end.
    // Speaker 1's turn [5, 7) follows at frame 10.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::int64_t, std::vector<Segment>> { 8, { { 0, 1, 5 } } }));
    EXPECT_EQ(seen[1], (std::pair<std::int64_t, std::vector<Segment>> { 10, { { 1, 5, 7 } } }));
    // Speaker 0 talks again from frame 10, so the cursor waits at its padded start.
    EXPECT_EQ(timeline.finalizedFrames(), 9);
    EXPECT_THAT(timeline.tentative(), testing::ElementsAre(Segment { 0, 9, 12 }));
    EXPECT_THAT(timeline.finish(), testing::ElementsAre(Segment { 0, 9, 12 }));
}

TEST(SortformerTimeline, FeedingInPiecesGivesTheSameTurns)
{
    const auto probabilities = frames("..###..#...####....#.##..", "#....####....##..##......");
    SortformerTimeline whole(2, { 0.5f, 0.5f, 1, 1, 2, 3 });
    const auto expected = all(whole, probabilities);
    ASSERT_FALSE(expected.empty());
    for (std::size_t piece : { 1, 3, 7, 100 }) {
        SCOPED_TRACE(piece);
        SortformerTimeline timeline(2, { 0.5f, 0.5f, 1, 1, 2, 3 });
        std::vector<Segment> got;
        for (std::size_t f = 0; f < probabilities.size() / 2; f += piece) {
            const auto n = std::min(piece, probabilities.size() / 2 - f);
            auto out = timeline.append(std::span(probabilities).subspan(f * 2, n * 2));
            got.insert(got.end(), out.begin(), out.end());
        }
        auto rest = timeline.finish();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
    }
}

TEST(SortformerTimeline, TimesAreFramesTimesTheFrameDurationInSinglePrecision)
{
    SortformerTimeline timeline(1);
    const auto span = timeline.span({ 3, 7, 1234 });
    EXPECT_EQ(span.speaker, 3);
    EXPECT_EQ(span.start, double(0.08f * 7.0f));
    EXPECT_EQ(span.end, double(0.08f * 1234.0f));
    EXPECT_NE(span.end, 0.08 * 1234); // the single-precision product, not the double one
}

} // namespace
} // namespace corvane
