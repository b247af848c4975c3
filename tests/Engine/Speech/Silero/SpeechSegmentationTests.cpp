#include "Engine/Speech/Silero/SpeechSegmentation.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using SpeechSegmentation::segments;

//! Window probabilities from a pattern: '#' speech (0.9), '.' silence (0.05), '-' between the
//! end and start thresholds (0.4).
std::vector<float> windows(const std::string& pattern)
{
    std::vector<float> out;
    for (const char c : pattern) {
        out.push_back(c == '#' ? 0.9f : c == '-' ? 0.4f : 0.05f);
    }
    return out;
}

std::string repeat(char c, int count)
{
    return std::string(std::size_t(count), c);
}

TEST(SpeechSegmentation, SecondsBecomeSamplesByTruncation)
{
    EXPECT_EQ(samplesFromSeconds(1.2345), 19752);
    EXPECT_EQ(samplesFromSeconds(2.00001), 32000);
    EXPECT_EQ(samplesFromSeconds(0.098), 1568);
    EXPECT_EQ(samplesFromSeconds(0.15), 2400);
    EXPECT_EQ(samplesFromSeconds(0.6), 9600);
    EXPECT_EQ(samplesFromSeconds(0.75), 12000);
}

TEST(SpeechSegmentation, SettingsSetsDifferWhereTheyShould)
{
    const auto& defaults = SegmentationSettings::defaults();
    const auto& whole = SegmentationSettings::wholeBuffer();
    const auto& streaming = SegmentationSettings::streaming();
    EXPECT_FLOAT_EQ(defaults.endThreshold(0.5f), 0.35f); // derived from the start threshold
    EXPECT_FLOAT_EQ(whole.endThreshold(0.5f), 0.3f);
    EXPECT_EQ(samplesFromSeconds(defaults.speechPadding), 1600);
    EXPECT_EQ(samplesFromSeconds(whole.speechPadding), 2400);
    EXPECT_EQ(samplesFromSeconds(whole.minSilenceDuration), 12000);
    EXPECT_EQ(samplesFromSeconds(streaming.minSilenceDuration), 9600);
    for (const auto* s : { &defaults, &whole, &streaming }) {
        EXPECT_EQ(samplesFromSeconds(s->maxSpeechDuration), 224000);
        EXPECT_EQ(samplesFromSeconds(s->minSpeechDuration), 2400);
        EXPECT_EQ(samplesFromSeconds(s->minSilenceAtMaxSpeech), 1568);
        EXPECT_TRUE(s->useMaxPossibleSilenceAtMaxSpeech);
    }
}

// Window i covers samples [512 i, 512 i + 512). Margins of the whole-buffer set: 2,400.
TEST(SpeechSegmentation, WholeBufferCases)
{
    struct Case {
        const char* name;
        std::string pattern;
        std::vector<SampleRange> expected;
    };
    const auto& whole = SegmentationSettings::wholeBuffer();
    const std::vector<Case> cases {
        { "silence only", repeat('.', 100), {} },
        { "empty", "", {} },
        // Speech at windows 20-39, the margins on both sides.
        { "one segment", repeat('.', 20) + repeat('#', 20) + repeat('.', 40), { { 20 * 512 - 2400, 40 * 512 + 2400 } } },
        // 4 windows (2,048 samples) is under the 0.15 s shortest speech: dropped.
        { "too short", repeat('.', 20) + repeat('#', 4) + repeat('.', 40), {} },
        // 5 windows (2,560) is kept.
        { "just long enough", repeat('.', 20) + repeat('#', 5) + repeat('.', 40), { { 20 * 512 - 2400, 25 * 512 + 2400 } } },
        // A pause of 23 windows (11,776 < 12,000) does not end the speech; 24 windows does.
        { "pause under 0.75 s", repeat('.', 20) + repeat('#', 10) + repeat('.', 23) + repeat('#', 10) + repeat('.', 40),
          { { 20 * 512 - 2400, 63 * 512 + 2400 } } },
        // The gap of 24 windows (12,288) is over twice the margin, so each keeps its full margin.
        { "pause of 0.75 s", repeat('.', 20) + repeat('#', 10) + repeat('.', 24) + repeat('#', 10) + repeat('.', 40),
          { { 20 * 512 - 2400, 30 * 512 + 2400 }, { 54 * 512 - 2400, 64 * 512 + 2400 } } },
        // Values between the end threshold (0.3) and the start threshold keep speech on.
        { "hesitation keeps speech", repeat('.', 20) + repeat('#', 10) + repeat('-', 40) + repeat('#', 10) + repeat('.', 40),
          { { 20 * 512 - 2400, 80 * 512 + 2400 } } },
        // A silence under way when the buffer ends (10 windows, too short to end speech) still
        // ends the segment where it began.
        { "silence at the end", repeat('.', 20) + repeat('#', 10) + repeat('.', 10), { { 20 * 512 - 2400, 30 * 512 + 2400 } } },
        // Speech at the very start and the end: margins clamped to the buffer.
        { "clamped", repeat('#', 10) + repeat('.', 30) + repeat('#', 10), { { 0, 10 * 512 + 2400 }, { 40 * 512 - 2400, 50 * 512 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = windows(c.pattern);
        EXPECT_EQ(segments(p, p.size() * 512, whole, {}), c.expected);
    }
}

TEST(SpeechSegmentation, CloseSegmentsShareTheGapBetweenTheirMargins)
{
    // Margins of 0.5 s (8,000 each) would overlap across a gap of 12,288 samples: they meet
    // in its middle.
    SegmentationSettings wide = SegmentationSettings::wholeBuffer();
    wide.speechPadding = 0.5;
    const auto p = windows(repeat('.', 40) + repeat('#', 10) + repeat('.', 24) + repeat('#', 10) + repeat('.', 40));
    const auto ranges = segments(p, p.size() * 512, wide, {});
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].upper, 50 * 512 + 12288 / 2);
    EXPECT_EQ(ranges[1].lower, ranges[0].upper);
    EXPECT_EQ(ranges[0].lower, 40 * 512 - 8000);
}

TEST(SpeechSegmentation, LongSpeechSplitsAtTheLongestSilence)
{
    // 30 s of speech with short pauses, too short to end it: 4 windows at 5 s, 8 windows at
    // 9 s (the longest before 14 s), 4 windows at 12 s, 6 windows at 20 s.
    std::string pattern = repeat('.', 10);
    const auto speechUntil = [&](double seconds) {
        while (double(pattern.size()) * 512 / 16000 < seconds) pattern += '#';
    };
    speechUntil(5); pattern += repeat('.', 4);
    speechUntil(9); const auto dip2 = pattern.size(); pattern += repeat('.', 8);
    speechUntil(12); pattern += repeat('.', 4);
    speechUntil(20); pattern += repeat('.', 6);
    speechUntil(30);
    pattern += repeat('.', 40);
    const auto p = windows(pattern);
    const auto ranges = segments(p, p.size() * 512, SegmentationSettings::wholeBuffer(), {});
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].lower, 10 * 512 - 2400);
    // Cut at the longest pause; its 4,096 samples are under two margins, so they are shared.
    EXPECT_EQ(ranges[0].upper, dip2 * 512 + 2048);
    EXPECT_EQ(ranges[1].lower, ranges[0].upper);
    for (const auto& r : ranges) {
        EXPECT_LE(r.count(), 224000u + 2 * 2400u);
    }
}

TEST(SpeechSegmentation, LongSpeechWithoutSilenceIsCutAtTheLimit)
{
    // 32 s without a pause: the window at 437 × 512 would take the segment past 224,000
    // samples, so it is cut there, twice; the cuts share no margin.
    const auto p = windows(repeat('#', 1000) + repeat('.', 40));
    const auto ranges = segments(p, p.size() * 512, SegmentationSettings::wholeBuffer(), {});
    const std::vector<SampleRange> expected { { 0, 223744 }, { 223744, 447488 }, { 447488, 1000 * 512 + 2400 } };
    EXPECT_EQ(ranges, expected);
}

// Streaming: one block is 8 windows; the margins are 2,400 and the end needs 0.6 s.
TEST(SpeechSegmentation, StreamingEdgesAndTheirSamples)
{
    VoiceActivityStreamState state;
    const auto& streaming = SegmentationSettings::streaming();
    std::vector<std::optional<SpeechEdge>> edges;
    const auto pattern = repeat('.', 16) + repeat('#', 27) + repeat('.', 30) + repeat('#', 15) + repeat('.', 40);
    const auto p = windows(pattern);
    for (std::size_t i = 0; i + 8 <= p.size(); i += 8) {
        edges.push_back(SpeechSegmentation::advance(state, { p.begin() + std::ptrdiff_t(i), p.begin() + std::ptrdiff_t(i + 8) },
                                                    streaming, {}));
    }
    std::vector<SpeechEdge> found;
    for (const auto& e : edges) {
        if (e) found.push_back(*e);
    }
    // Silence from window 43 for 19 windows (9,728 ≥ 9,600) ends the first speech at window 61
    // (block 7); the second speech starts at window 73.
    const std::vector<SpeechEdge> expected { SpeechEdge::start(16 * 512 - 2400), SpeechEdge::end(43 * 512 + 2400),
                                             SpeechEdge::start(73 * 512 - 2400), SpeechEdge::end(88 * 512 + 2400) };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(state.samplesProcessed, std::int64_t(p.size() / 8 * 8 * 512));
}

//! The edges of a stream whose windows have `pattern`, fed block by block.
std::vector<SpeechEdge> streamEdges(const std::string& pattern)
{
    const auto p = windows(pattern);
    VoiceActivityStreamState state;
    std::vector<SpeechEdge> found;
    for (std::size_t i = 0; i + 8 <= p.size(); i += 8) {
        if (auto e = SpeechSegmentation::advance(state, { p.begin() + std::ptrdiff_t(i), p.begin() + std::ptrdiff_t(i + 8) },
                                                 SegmentationSettings::streaming(), {})) {
            found.push_back(*e);
        }
    }
    return found;
}

TEST(SpeechSegmentation, StreamingKeepsOneEdgeABlockAndDefersTheNext)
{
    // The end goes out at window 32, the first of block 4; speech from window 33 has lasted
    // 0.15 s by window 37, in the same block, so its start goes out with block 5, still
    // counted from window 33.
    const auto found = streamEdges(repeat('#', 14) + repeat('.', 19) + repeat('#', 20) + repeat('.', 8));
    const std::vector<SpeechEdge> expected { SpeechEdge::start(0), SpeechEdge::end(14 * 512 + 2400),
                                             SpeechEdge::start(33 * 512 - 2400) };
    EXPECT_EQ(found, expected);
}

TEST(SpeechSegmentation, StreamingIgnoresSpeechShorterThanTheShortestKept)
{
    // 4 windows (2,048 samples) of a cough: no edge at all; 5 windows: a start and an end.
    EXPECT_TRUE(streamEdges(repeat('.', 16) + repeat('#', 4) + repeat('.', 40)).empty());
    const std::vector<SpeechEdge> kept { SpeechEdge::start(16 * 512 - 2400), SpeechEdge::end(21 * 512 + 2400) };
    EXPECT_EQ(streamEdges(repeat('.', 16) + repeat('#', 5) + repeat('.', 40)), kept);
}

} // namespace
} // namespace corvane
