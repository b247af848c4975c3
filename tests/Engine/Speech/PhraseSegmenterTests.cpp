#include "Engine/Speech/PhraseSegmenter.h"

#include <gtest/gtest.h>

#include <numeric>

namespace corvane {
namespace {

//! `count` samples whose values are their stream indices, from `first`.
std::vector<float> ramp(std::int64_t first, std::int64_t count)
{
    std::vector<float> out(static_cast<std::size_t>(count));
    std::iota(out.begin(), out.end(), float(first));
    return out;
}

PhraseSegmenter live()
{
    return PhraseSegmenter(4000, 240000);
}

TEST(PhraseSegmenter, ChunksBecomeBlocksOf4096)
{
    auto segmenter = live();
    for (int call = 1; call <= 4; ++call) {
        EXPECT_TRUE(segmenter.append(ramp((call - 1) * 1000, 1000)).blocks.empty());
    }
    const auto fifth = segmenter.append(ramp(4000, 1000));
    ASSERT_EQ(fifth.blocks.size(), 1u);
    EXPECT_EQ(fifth.blocks[0], ramp(0, 4096));
    EXPECT_EQ(segmenter.pendingCount(), 904u);

    auto big = live();
    const auto out = big.append(ramp(0, 10000));
    ASSERT_EQ(out.blocks.size(), 2u);
    EXPECT_EQ(out.blocks[1], ramp(4096, 4096));
    EXPECT_EQ(big.pendingCount(), 1808u);

    auto exact = live(); // a chunk of exactly one block, and one that completes pending
    EXPECT_EQ(exact.append(ramp(0, 4096)).blocks, std::vector<std::vector<float>> { ramp(0, 4096) });
    exact.append(ramp(4096, 96));
    EXPECT_EQ(exact.append(ramp(4192, 4000)).blocks, std::vector<std::vector<float>> { ramp(4096, 4096) });
    EXPECT_EQ(exact.pendingCount(), 0u);
}

TEST(PhraseSegmenter, StartEdgeIsPaddedAndClampedToTheKeptAudio)
{
    auto early = live();
    early.append(ramp(0, 10000));
    EXPECT_FALSE(early.edge(SpeechEdge::start(2000)));
    EXPECT_EQ(early.openStart(), 0); // not −2,000
    const auto phrase = early.edge(SpeechEdge::end(9000));
    ASSERT_TRUE(phrase);
    EXPECT_EQ(*phrase, (Phrase { 0, ramp(0, 9000) }));

    // The kept audio starts 12,192 samples before the total counted at the previous chunk:
    // 199,000 − 12,192 after 200 chunks, 187,808 after one more; a start at 100,000 (padded
    // to 96,000) opens at that kept start instead.
    auto late = live();
    for (int i = 0; i < 200; ++i) late.append(ramp(i * 1000, 1000));
    EXPECT_EQ(late.bufferStart(), 199000 - 12192);
    late.append(ramp(200000, 1000));
    EXPECT_EQ(late.bufferStart(), 187808);
    late.edge(SpeechEdge::start(100000));
    EXPECT_EQ(late.openStart(), 187808);

    auto ahead = live(); // a start beyond the received audio opens at the total
    ahead.append(ramp(0, 5000));
    ahead.edge(SpeechEdge::start(20000));
    EXPECT_EQ(ahead.openStart(), 5000);
}

TEST(PhraseSegmenter, EdgesThatChangeNothing)
{
    auto segmenter = live();
    segmenter.append(ramp(0, 50000));
    EXPECT_FALSE(segmenter.edge(SpeechEdge::end(30000))); // nothing open
    segmenter.edge(SpeechEdge::start(20000));
    segmenter.edge(SpeechEdge::start(40000)); // already open: ignored
    EXPECT_EQ(segmenter.openStart(), 16000);
    EXPECT_FALSE(segmenter.edge(SpeechEdge::end(16000))); // at the start: closes, returns nothing
    EXPECT_FALSE(segmenter.openStart());

    segmenter.edge(SpeechEdge::start(30000));
    const auto phrase = segmenter.edge(SpeechEdge::end(90000)); // beyond the total: cut there
    ASSERT_TRUE(phrase);
    EXPECT_EQ(phrase->startSample, 26000);
    EXPECT_EQ(phrase->endSample(), 50000);
    EXPECT_EQ(phrase->samples, ramp(26000, 24000));
}

TEST(PhraseSegmenter, LongSpeechIsCutEvery15SecondsWithoutGapOrOverlap)
{
    auto segmenter = live();
    std::vector<Phrase> phrases;
    segmenter.append(ramp(0, 4000));
    segmenter.edge(SpeechEdge::start(4000)); // opens at 0
    for (std::int64_t at = 4000; at < 640000; at += 4000) {
        if (auto cut = segmenter.append(ramp(at, 4000)).phrase) phrases.push_back(*cut);
        EXPECT_LE(segmenter.bufferedCount(), std::size_t(240000 + 4000));
    }
    ASSERT_EQ(phrases.size(), 2u);
    EXPECT_EQ(phrases[0], (Phrase { 0, ramp(0, 240000) }));
    EXPECT_EQ(phrases[1], (Phrase { 240000, ramp(240000, 240000) }));
    const auto rest = segmenter.flush();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, (Phrase { 480000, ramp(480000, 160000) }));
}

TEST(PhraseSegmenter, FlushReturnsTheOpenPhraseButNeverThePartialBlock)
{
    auto idle = live();
    idle.append(ramp(0, 5000));
    EXPECT_FALSE(idle.flush());
    EXPECT_EQ(idle.pendingCount(), 904u); // still pending, never handed out

    auto open = live();
    open.append(ramp(0, 5000));
    open.edge(SpeechEdge::start(4500));
    const auto phrase = open.flush();
    ASSERT_TRUE(phrase);
    EXPECT_EQ(*phrase, (Phrase { 500, ramp(500, 4500) }));
    EXPECT_FALSE(open.flush());
}

TEST(PhraseSegmenter, MemoryWithoutAPhraseStaysBounded)
{
    auto segmenter = live();
    for (int i = 0; i < 1000; ++i) {
        segmenter.append(ramp(i * 1600, 1600));
        EXPECT_LE(segmenter.bufferedCount(), std::size_t(4000 + 8192 + 1600));
    }
}

} // namespace
} // namespace corvane
