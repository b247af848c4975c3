#include "Engine/Speech/Sortformer/SortformerLiveDiarizer.h"
#include "tests/Engine/Speech/Sortformer/SortformerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

struct Run {
    std::vector<SpeakerSpan> spans;
    std::vector<double> finalUpTo; //!< after each feed
};

//! Feeds `audio` in pieces of `piece` samples, checking the final-up-to contract as it goes.
Run feedInPieces(std::span<const float> audio, std::size_t piece, SortformerTimelineConfig timeline = {})
{
    SortformerLiveDiarizer diarizer(test::tinySortformer(), timeline);
    Run run;
    double last = 0;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        auto update = diarizer.feed(audio.subspan(at, std::min(piece, audio.size() - at)));
        for (const auto& span : update.spans) {
            // Nothing reported now starts before what was already final.
            EXPECT_GE(span.start, last - 1e-9);
        }
        EXPECT_GE(update.finalUpTo, last);
        last = update.finalUpTo;
        run.finalUpTo.push_back(update.finalUpTo);
        run.spans.insert(run.spans.end(), update.spans.begin(), update.spans.end());
    }
    const auto rest = diarizer.finish();
    for (const auto& span : rest) {
        EXPECT_GE(span.start, last - 1e-9);
    }
    run.spans.insert(run.spans.end(), rest.begin(), rest.end());
    EXPECT_TRUE(diarizer.finish().empty()) << "a second finish gives nothing more";
    return run;
}

//! The reference's turns. It ends a turn still open at the end of the stream 10 ms before
//! the last frame ends (it counts 10 ms steps from zero); ours ends with the last frame, as
//! every other turn ends on a frame boundary.
std::vector<SpeakerSpan> oracleSpans(const char* name)
{
    std::ifstream in(test::sortformerFixtures / "sortformer-tiny-predictions.json");
    const auto json = nlohmann::json::parse(in);
    const double streamEnd = json.at("frames").get<double>() * SortformerLiveDiarizer::frameSeconds;
    std::vector<SpeakerSpan> out;
    for (const auto& s : json.at("spans").at(name)) {
        double end = s[2].get<double>();
        if (std::abs(end - (streamEnd - 0.01)) < 1e-6) {
            end = streamEnd;
        }
        out.push_back({ s[0].get<std::int64_t>(), s[1].get<double>(), end });
    }
    return out;
}

void expectSameSpans(std::vector<SpeakerSpan> got, const std::vector<SpeakerSpan>& expected)
{
    std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.speaker < b.speaker; });
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].speaker, expected[i].speaker);
        EXPECT_NEAR(got[i].start, expected[i].start, 1e-4);
        EXPECT_NEAR(got[i].end, expected[i].end, 1e-4);
    }
}

// GIVEN the reference's turns from its own post-processing of its streaming output
// WHEN the fixture is diarized live
// THEN the turns are the same, with the default thresholds and with tuned ones
TEST(SortformerLiveDiarizer, TurnsMatchTheReferencePostProcessing)
{
    const auto& audio = test::turnsAudio();
    expectSameSpans(feedInPieces(audio, 16000).spans, oracleSpans("default"));
    // 0.2 s is between 2 and 3 frames: turns of 3 frames stay, gaps of 2 close.
    expectSameSpans(feedInPieces(audio, 16000, { 0.6f, 0.4f, 0, 0, 3, 3 }).spans, oracleSpans("tuned"));
}

TEST(SortformerLiveDiarizer, AnyFeedSizeGivesTheSameTurns)
{
    const auto& audio = test::turnsAudio();
    const auto second = feedInPieces(audio, 16000);
    ASSERT_GT(second.spans.size(), 100u);
    for (std::size_t piece : { std::size_t(1600), std::size_t(160000) }) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(feedInPieces(audio, piece).spans, second.spans);
    }
    // The final-up-to time moves in whole 0.08 s frames. (With these random weights one
    // slot speaks from the first frame to the last, so it stays at that turn's start; the
    // timeline's tests move it.)
    for (double t : second.finalUpTo) {
        const double frames = t / SortformerLiveDiarizer::frameSeconds;
        EXPECT_NEAR(frames, std::round(frames), 1e-9);
    }
}

TEST(SortformerLiveDiarizer, WaitsForAWholeStep)
{
    SortformerLiveDiarizer diarizer(test::tinySortformer());
    const auto& audio = test::turnsAudio();
    // A step needs a chunk (15 s with this model) and its right context.
    for (int i = 0; i < 3; ++i) {
        const auto update = diarizer.feed(std::span(audio).subspan(std::size_t(i) * 1000, 1000));
        EXPECT_TRUE(update.spans.empty());
        EXPECT_EQ(update.finalUpTo, 0.0);
    }
    EXPECT_FALSE(diarizer.finish().empty()) << "finish turns the three short pieces into turns";
    EXPECT_TRUE(diarizer.feed(std::span(audio).subspan(0, 320000)).spans.empty()) << "nothing is taken after finish";
}

TEST(SortformerLiveDiarizer, EmptyStreamHasNoTurns)
{
    SortformerLiveDiarizer diarizer(test::tinySortformer());
    EXPECT_TRUE(diarizer.feed({}).spans.empty());
    EXPECT_TRUE(diarizer.finish().empty());
}

} // namespace
} // namespace corvane
