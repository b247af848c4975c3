#include "Engine/Speech/Silero/SileroVoiceActivity.h"

#include "Base/Error.h"
#include "Base/Task.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Silero/SileroLoadError.h"
#include "Engine/Speech/PhraseSegmenter.h"
#include "Engine/Speech/VoiceActivityError.h"

#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace corvane {
namespace {

using test::syncAwait;

//! Where the spoken parts of a recording begin and end, in samples.
struct Spoken {
    std::int64_t start;
    std::int64_t end;
};

//! A recording of utterances separated by silences of known length: each utterance is cut
//! to its sound (first to last sample above 1% of full scale), `lead` seconds of silence come
//! first and each utterance is followed by exactly its pause. `spoken` gets where each
//! utterance's sound begins and ends, in samples.
std::vector<float> recording(const std::vector<std::pair<std::string, double>>& parts, std::vector<Spoken>& spoken,
                             double lead = 1.0)
{
    auto out = test::silence(lead);
    for (const auto& [text, pauseAfter] : parts) {
        const auto speech = test::speak(text);
        std::size_t first = speech.size();
        std::size_t last = 0;
        for (std::size_t i = 0; i < speech.size(); ++i) {
            if (std::abs(speech[i]) > 0.01f) {
                first = std::min(first, i);
                last = i;
            }
        }
        spoken.push_back({ std::int64_t(out.size()), std::int64_t(out.size() + last + 1 - first) });
        out.insert(out.end(), speech.begin() + std::ptrdiff_t(first), speech.begin() + std::ptrdiff_t(last + 1));
        const auto pause = test::silence(pauseAfter);
        out.insert(out.end(), pause.begin(), pause.end());
    }
    return out;
}

class SileroVoiceActivityTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<SileroVoiceActivity> vad = test::installedSilero(dir / "vad");
};

// GIVEN speech, a pause of 1.5 s, speech, a pause of 0.4 s and speech
// THEN the whole-buffer set gives two segments (0.4 s is under the 0.75 s that ends speech),
// each starting and ending at the spoken sound with its 0.15 s margin, within a window or two.
TEST_F(SileroVoiceActivityTest, SegmentSpeechCutsAtLongPausesOnly)
{
    std::vector<Spoken> spoken;
    const auto samples = recording({ { "The first part of the recording is here.", 1.5 },
                                     { "Then a second sentence follows.", 0.4 },
                                     { "And a third one closes it.", 1.0 } },
                                   spoken);
    const auto ranges = syncAwait(vad->segmentSpeech(samples));
    ASSERT_EQ(ranges.size(), 2u);
    // Starts within two windows; the network keeps speech on up to about 0.1 s past the last
    // sound, so ends within four.
    const double startTolerance = 1024;
    const double endTolerance = 2048;
    EXPECT_NEAR(double(ranges[0].lower), double(spoken[0].start - 2400), startTolerance);
    EXPECT_NEAR(double(ranges[0].upper), double(spoken[0].end + 2400), endTolerance);
    EXPECT_NEAR(double(ranges[1].lower), double(spoken[1].start - 2400), startTolerance);
    EXPECT_NEAR(double(ranges[1].upper), double(spoken[2].end + 2400), endTolerance);
}

TEST_F(SileroVoiceActivityTest, TrimToSpeechKeepsTheSpeechWithBothMargins)
{
    std::vector<Spoken> spoken;
    const auto samples = recording({ { "Please trim the silence around this.", 2.0 } }, spoken, 1.5);
    const auto trimmed = syncAwait(vad->trimToSpeech(samples));
    ASSERT_TRUE(trimmed);
    // The detector's 0.1 s margin and the trim's 0.15 s on each side.
    const double expected = double(spoken[0].end - spoken[0].start + 2 * (1600 + 2400));
    EXPECT_NEAR(double(trimmed->size()), expected, 2048);
    EXPECT_LT(trimmed->size(), samples.size() - 16000);
}

TEST_F(SileroVoiceActivityTest, SilenceAndNoiseHoldNoSpeech)
{
    EXPECT_TRUE(syncAwait(vad->detectSpeech(test::silence(5))).empty());
    EXPECT_TRUE(syncAwait(vad->segmentSpeech(test::noise(5, 0.02f))).empty());
    EXPECT_TRUE(syncAwait(vad->segmentSpeech({})).empty());
    EXPECT_FALSE(syncAwait(vad->trimToSpeech(test::silence(2))));
}

// Continuous speech longer than 14 s: several ranges, each at most 14 s before its margins,
// the first cut at the one long pause (0.6 s, under the 0.75 s that would end the speech).
TEST_F(SileroVoiceActivityTest, SpeechLongerThan14SecondsSplitsAtTheLongestPause)
{
    std::vector<Spoken> spoken;
    const auto samples = recording({ { "We keep on talking without a real break in the flow", 0.2 },
                                     { "and the sentences run into one another quite quickly", 0.6 },
                                     { "until the speaker finally takes a longer breath here", 0.2 },
                                     { "and then goes on again for quite a while longer now", 0.2 },
                                     { "with more and more words that never seem to stop", 0.2 },
                                     { "before the very end of this long recording arrives", 1.0 } },
                                   spoken);
    ASSERT_GT(spoken.back().end - spoken.front().start, 14 * 16000);
    const auto ranges = syncAwait(vad->segmentSpeech(samples));
    ASSERT_GE(ranges.size(), 2u);
    for (const auto& r : ranges) {
        EXPECT_LE(r.count(), std::size_t(14 * 16000 + 2 * 2400));
    }
    // The cut lies in the 0.6 s pause after the second utterance.
    EXPECT_GE(std::int64_t(ranges[0].upper), spoken[1].end);
    EXPECT_LE(std::int64_t(ranges[0].upper), spoken[2].start);
}

// The streaming detector over the same kind of recording: edges at the spoken sound with
// their margins, counted from the stream's start; a pause of 0.68 s ends speech in the
// stream (0.6 s) but not in the whole-buffer set (0.75 s).
TEST_F(SileroVoiceActivityTest, StreamingEdgesFallAtTheSpeech)
{
    std::vector<Spoken> spoken;
    auto samples = recording({ { "Hello there, this is the first phrase.", 0.68 },
                               { "And this is the second one.", 2.0 } },
                             spoken);
    samples.resize(samples.size() / 4096 * 4096);

    VoiceActivityStream stream;
    std::vector<SpeechEdge> edges;
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        std::vector<float> block(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + 4096));
        auto [next, edge] = syncAwait(vad->process(block, stream));
        EXPECT_EQ(next.blocksProcessed, stream.blocksProcessed + 1);
        stream = next;
        if (edge) edges.push_back(*edge);
    }
    ASSERT_EQ(edges.size(), 4u);
    const double tolerance = 1024; // starts; ends get one more window (see above)
    EXPECT_EQ(edges[0].kind, SpeechEdge::Kind::start);
    EXPECT_NEAR(double(edges[0].sample), double(spoken[0].start - 2400), tolerance);
    EXPECT_EQ(edges[1].kind, SpeechEdge::Kind::end);
    EXPECT_NEAR(double(edges[1].sample), double(spoken[0].end + 2400), 2 * tolerance);
    EXPECT_EQ(edges[2].kind, SpeechEdge::Kind::start);
    // This start may fall in the block of the previous end and then waits for the next block.
    EXPECT_NEAR(double(edges[2].sample), double(spoken[1].start - 2400), tolerance + 4096);
    EXPECT_EQ(edges[3].kind, SpeechEdge::Kind::end);
    EXPECT_NEAR(double(edges[3].sample), double(spoken[1].end + 2400), 2 * tolerance);

    EXPECT_EQ(syncAwait(vad->segmentSpeech(samples)).size(), 1u);
}

// A lane as the live pipeline runs it: 100 ms chunks into the phrase segmenter, its blocks
// into the detector, the edges back; each utterance comes out as one phrase with the
// segmenter's 0.25 s before the detector's start.
TEST_F(SileroVoiceActivityTest, LaneOfChunksBecomesOnePhrasePerUtterance)
{
    std::vector<Spoken> spoken;
    const auto samples = recording({ { "Good morning, everyone, shall we begin?", 1.5 },
                                     { "Yes, the first topic is the budget.", 1.5 } },
                                   spoken);
    PhraseSegmenter segmenter(4000, 240000);
    VoiceActivityStream stream;
    std::vector<Phrase> phrases;
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const std::vector<float> chunk(samples.begin() + std::ptrdiff_t(at),
                                       samples.begin() + std::ptrdiff_t(std::min(at + 1600, samples.size())));
        auto appended = segmenter.append(chunk);
        if (appended.phrase) phrases.push_back(std::move(*appended.phrase));
        for (auto& block : appended.blocks) {
            auto [next, edge] = syncAwait(vad->process(std::move(block), stream));
            stream = next;
            if (edge) {
                if (auto phrase = segmenter.edge(*edge)) phrases.push_back(std::move(*phrase));
            }
        }
    }
    if (auto last = segmenter.flush()) phrases.push_back(std::move(*last));
    ASSERT_EQ(phrases.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(double(phrases[i].startSample), double(spoken[i].start - 2400 - 4000), 1024);
        EXPECT_NEAR(double(phrases[i].endSample()), double(spoken[i].end + 2400), 2048);
        const auto offset = std::size_t(phrases[i].startSample);
        EXPECT_TRUE(std::equal(phrases[i].samples.begin(), phrases[i].samples.end(), samples.begin() + std::ptrdiff_t(offset)));
    }
}

// One detector serves two lanes: fed in turns, each lane gets exactly the streams and edges
// it gets alone.
TEST_F(SileroVoiceActivityTest, InterleavedLanesShareNoState)
{
    std::vector<Spoken> ignored;
    auto you = recording({ { "I will take the notes today.", 1.0 } }, ignored, 0.5);
    auto them = recording({ { "Thanks, then let us start with the numbers.", 1.0 } }, ignored, 1.2);
    const std::size_t blocks = std::min(you.size(), them.size()) / 4096;
    const auto block = [](const std::vector<float>& lane, std::size_t i) {
        return std::vector<float>(lane.begin() + std::ptrdiff_t(i * 4096), lane.begin() + std::ptrdiff_t((i + 1) * 4096));
    };
    using Step = std::pair<VoiceActivityStream, std::optional<SpeechEdge>>;
    const auto alone = [&](const std::vector<float>& lane) {
        std::vector<Step> steps;
        VoiceActivityStream stream;
        for (std::size_t i = 0; i < blocks; ++i) {
            steps.push_back(syncAwait(vad->process(block(lane, i), stream)));
            stream = steps.back().first;
        }
        return steps;
    };
    const auto youAlone = alone(you);
    const auto themAlone = alone(them);
    VoiceActivityStream youStream;
    VoiceActivityStream themStream;
    for (std::size_t i = 0; i < blocks; ++i) {
        const auto a = syncAwait(vad->process(block(you, i), youStream));
        const auto b = syncAwait(vad->process(block(them, i), themStream));
        EXPECT_EQ(a, youAlone[i]);
        EXPECT_EQ(b, themAlone[i]);
        youStream = a.first;
        themStream = b.first;
    }
}

TEST_F(SileroVoiceActivityTest, FirstBlockStartsAStream)
{
    const auto [stream, edge] = syncAwait(vad->process(test::silence(0.256), {}));
    EXPECT_EQ(stream.blocksProcessed, 1);
    ASSERT_TRUE(stream.state);
    EXPECT_EQ(stream.state->samplesProcessed, 4096);
    EXPECT_FALSE(edge);
}

TEST_F(SileroVoiceActivityTest, BadAudioGivesAClearErrorAndNoResult)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::size_t size : { std::size_t(0), std::size_t(4095), std::size_t(4097), std::size_t(8192) }) {
        EXPECT_THROW(syncAwait(vad->process(std::vector<float>(size, 0.0f), {})), VoiceActivityError) << size;
    }
    for (const float bad : { nan, inf, -inf }) {
        auto block = test::silence(0.256);
        block[100] = bad;
        EXPECT_THROW(syncAwait(vad->process(block, {})), VoiceActivityError);
        auto buffer = test::silence(2);
        buffer[20000] = bad;
        EXPECT_THROW(syncAwait(vad->segmentSpeech(buffer)), VoiceActivityError);
        EXPECT_THROW(syncAwait(vad->detectSpeech(buffer)), VoiceActivityError);
    }
}

// An hour of audio takes seconds to judge; cancelling the task stops it within a second.
TEST_F(SileroVoiceActivityTest, CancellingALongBufferStopsItQuickly)
{
    syncAwait(vad->load());
    auto hour = test::noise(60 * 60.0, 0.004f);
    asio::io_context io;
    std::exception_ptr outcome;
    std::atomic<bool> finished { false };
    const auto task = spawnTask(
        io.get_executor(),
        [&]() -> asio::awaitable<void> {
            auto working = vad->segmentSpeech(std::move(hour));
            co_await std::move(working);
        },
        [&](std::exception_ptr error) {
            outcome = error;
            finished = true;
        });
    test::runUntil(io, [] { return false; }, std::chrono::milliseconds(200));
    const auto cancelledAt = std::chrono::steady_clock::now();
    task.cancel();
    ASSERT_TRUE(test::runUntil(io, [&] { return finished.load(); }, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(1));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(isCancellation(outcome));
}

TEST(SileroVoiceActivityLifecycle, NotDownloadedMeansModelNotReady)
{
    test::TempDir dir;
    auto vad = std::make_shared<SileroVoiceActivity>(dir / "vad");
    EXPECT_FALSE(syncAwait(vad->isDownloaded()));
    EXPECT_THROW(syncAwait(vad->detectSpeech(test::silence(1))), ModelNotReady);
    EXPECT_THROW(syncAwait(vad->segmentSpeech(test::silence(1))), ModelNotReady);
    EXPECT_THROW(syncAwait(vad->process(test::silence(0.256), {})), ModelNotReady);
    syncAwait(vad->prepare()); // swallows the error
}

// A marker whose model file is gone reads as not downloaded, so the manager never shows a
// model as ready that cannot load.
TEST(SileroVoiceActivityLifecycle, MarkerWithoutTheModelFileIsNotDownloaded)
{
    test::TempDir dir;
    auto vad = test::installedSilero(dir / "vad");
    EXPECT_TRUE(syncAwait(vad->isDownloaded()));
    std::filesystem::remove_all(vad->modelFile().parent_path().parent_path());
    EXPECT_TRUE(std::filesystem::exists(dir / "vad" / ".install"));
    EXPECT_FALSE(syncAwait(vad->isDownloaded()));
    EXPECT_THROW(syncAwait(vad->detectSpeech(test::silence(1))), ModelNotReady);
}

// A damaged file under the marker: the load error, forgotten so that the next call tries
// again and works once the file is whole.
TEST(SileroVoiceActivityLifecycle, DamagedFileFailsTheLoadWhichIsTriedAgain)
{
    test::TempDir dir;
    auto vad = test::installedSilero(dir / "vad");
    std::filesystem::resize_file(vad->modelFile(), 1000);
    EXPECT_THROW(syncAwait(vad->segmentSpeech(test::silence(1))), SileroLoadError);
    EXPECT_THROW(syncAwait(vad->process(test::silence(0.256), {})), SileroLoadError);
    std::filesystem::copy_file(test::sileroModelFile(), vad->modelFile(),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(syncAwait(vad->segmentSpeech(test::silence(1))).empty());
}

TEST(SileroVoiceActivityLifecycle, ConcurrentFirstCallsShareOneLoadAndRemoveDeletesTheFolder)
{
    test::TempDir dir;
    auto vad = test::installedSilero(dir / "vad");
    asio::io_context io;
    std::vector<std::future<std::shared_ptr<const SileroNetwork>>> loads;
    for (int i = 0; i < 4; ++i) {
        loads.push_back(asio::co_spawn(io, vad->load(), asio::use_future));
    }
    ASSERT_TRUE(test::runUntil(
        io,
        [&] {
            return std::all_of(loads.begin(), loads.end(),
                               [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        },
        std::chrono::seconds(30)));
    test::drain(io);
    const auto first = loads[0].get();
    for (std::size_t i = 1; i < loads.size(); ++i) {
        EXPECT_EQ(loads[i].get(), first);
    }
    syncAwait(vad->unload());
    EXPECT_NE(syncAwait(vad->load()), first); // loaded again after unload
    syncAwait(vad->remove());
    EXPECT_FALSE(std::filesystem::exists(dir / "vad"));
    EXPECT_FALSE(syncAwait(vad->isDownloaded()));
}

} // namespace
} // namespace corvane
