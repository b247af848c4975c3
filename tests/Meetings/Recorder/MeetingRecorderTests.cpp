/*
 * Tests MeetingRecorder with fake streams, real files and a manual clock, so that gaps, stalls and
 * failures come at exact positions. A test pushes chunks with chosen host times, waits until the
 * pipeline has been fed or an event has been recorded, and then compares notices and file
 * contents. The recorder works asynchronously, so these waits are what orders the steps.
 * CallAudioCheck, the rule behind the silent-call notice, is also tested directly.
 */
#include "Base/Error.h"
#include "Base/ManualClock.h"
#include "Meetings/Files/PCMReader.h"
#include "Meetings/Recorder/MeetingRecorder.h"
#include "Storage/AppDatabase.h"
#include "tests/Meetings/Support/FakeStream.h"
#include "tests/Meetings/Support/BlockEnergyDetector.h"
#include "tests/Meetings/Support/RecordedEvents.h"
#include "tests/support/AwaitResult.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;

namespace {

// One sample at 16 kHz lasts exactly 62,500 ns, so nothing is rounded: 1,600 samples give
// 100,000,000 ns. Multiplying first keeps that exact, and an hour of samples still fits in 64
// bits.
constexpr std::uint64_t ns(std::int64_t samples)
{
    return std::uint64_t(samples) * 1'000'000'000ULL / 16000ULL;
}

//! A recorder over two fake streams, with real files and the live pipeline, on the manual
//! clock. The clock's start host time is 0 (host times are nanoseconds from the start).
struct RecorderFixture : ::testing::Test {
    TempDir dir;
    MeetingFiles files { dir / "Meetings" };
    std::shared_ptr<FakeStream> mic = std::make_shared<FakeStream>();
    std::shared_ptr<FakeStream> system = std::make_shared<FakeStream>();
    ManualClock clock;
    RecordedEvents recorded;
    std::shared_ptr<MeetingRecorder> recorder;

    void SetUp() override
    {
        recorder = std::make_shared<MeetingRecorder>(7, mic, system, files,
                                                     LivePipelineDependencies { std::make_shared<BlockEnergyDetector>(), {}, {}, {}, MeetingStore(AppDatabase::inMemory()) },
                                                     StreamClock { 0, 1e9 }, recorded.events(), clock.sleeper());
    }
    // Runs after tests that have already stopped the recorder too, so a second stop has to be
    // harmless.
    void TearDown() override { awaitResult(recorder->stop()); }

    std::vector<float> lane(Source source) { return PCMReader::read(files.audioURL(7, source)); }
    // Waits for the pipeline and not for the push, since a pushed chunk may still be on its way
    // when push returns. False means that five seconds were not enough.
    bool fedUpTo(Source source, std::int64_t samples)
    {
        return Subprocess::waitUntil([&] { return recorder->pipeline()->fedSamples(source) >= samples; }, 5s);
    }
};

using MeetingRecorderUnit = RecorderFixture;

std::vector<float> tone(std::size_t count, float amplitude = 0.3F)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * float(std::sin(double(i) * 0.2));
    }
    return samples;
}

} // namespace

TEST_F(MeetingRecorderUnit, FillsGapsBeyondATenthOfASecondAndCapsAClockJump)
{
    EXPECT_EQ(awaitResult(recorder->start()), (MeetingRecorder::Lanes { true, true }));
    struct Step {
        std::int64_t at; //!< capture position of the chunk, in samples
        std::int64_t fill; //!< zeros expected before it
    };
    // 1,600 behind is within tolerance; 1,601 is filled; a jump of an hour fills five minutes.
    const std::vector<Step> steps {
        { 0, 0 }, { 1000 + 1600, 0 }, { 2000 + 1601, 1601 },
        { 16000 * 3600, MeetingRecorder::maxFill },
    };
    // The gap is measured from what is already written. After two chunks that is 2,000 samples, so
    // a chunk at 3,601 is 1,601 late and gets zeros in front; the file then holds 2,000 + 1,601 +
    // 1,000 = 4,601. The chunk at one hour would need over 57 million zeros and gets maxFill
    // instead.
    std::int64_t written = 0;
    std::vector<float> expected;
    for (const auto& step : steps) {
        const auto chunk = tone(1000);
        mic->push(chunk, ns(step.at));
        expected.insert(expected.end(), std::size_t(step.fill), 0.0F);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        written += step.fill + 1000;
        ASSERT_TRUE(fedUpTo(Source::you, written)) << step.at;
    }
    awaitResult(recorder->stop());
    const auto stored = lane(Source::you);
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_NEAR(stored[i], expected[i], 1.0 / 32767) << i;
    }
    // The pipeline got exactly what is on disk, gap zeros included.
    EXPECT_EQ(recorder->pipeline()->fedSamples(Source::you), std::int64_t(stored.size()));
    EXPECT_TRUE(recorder->pipeline()->finished());
}

TEST_F(MeetingRecorderUnit, ReportsASilentCallOnceAfterTheUserSpokeAndItsAudioOnceAfterThat)
{
    awaitResult(recorder->start());
    // The user speaks at second 10; the call stays exactly silent.
    std::int64_t them = 0;
    // Pushes whole seconds that follow on from each other, so no gap is filled and the zeros
    // counted are the ones pushed.
    auto pushZeros = [&](std::int64_t seconds) {
        for (std::int64_t s = 0; s < seconds; ++s) {
            system->push(std::vector<float>(16000, 0.0F), ns(them));
            them += 16000;
        }
        ASSERT_TRUE(fedUpTo(Source::them, them));
    };
    pushZeros(10);
    mic->push(tone(16000), ns(16000 * 10));
    // The notice needs both a minute of zeros and speech from the user. Waiting for the speech
    // first leaves the zeros as the only condition still open.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("speech(you)") == 1; }, 5s));
    pushZeros(49);
    EXPECT_EQ(recorded.count("noCallAudio"), 0); // 944,000 zeros
    pushZeros(1); // the 960,000th
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("noCallAudio") == 1; }, 5s));

    auto withSound = std::vector<float>(1600, 0.0F);
    // A single sample other than zero counts as audio. Two such chunks and seventy more seconds of
    // silence must add no further notice.
    withSound[800] = 0.01F;
    system->push(withSound, ns(them));
    system->push(withSound, ns(them + 1600));
    ASSERT_TRUE(fedUpTo(Source::them, them + 3200));
    pushZeros(70);
    EXPECT_EQ(recorded.count("noCallAudio"), 1);
    EXPECT_EQ(recorded.count("callAudioHeard"), 1);
}

TEST(CallAudioCheck, FiresAtWhicheverComesLastAndNeverAfterRealAudio)
{
    using Result = CallAudioCheck::Result;
    const std::vector<float> second(16000, 0.0F);
    {
        // The user first speaks at second 90: the report comes with that speech.
        CallAudioCheck check;
        for (int s = 0; s < 90; ++s) {
            EXPECT_EQ(check.feed(second), std::nullopt);
        }
        // The minute of silence was complete long before, so the speech itself brings the result,
        // and only the first time.
        EXPECT_EQ(check.userSpoke(), Result::noCallAudio);
        EXPECT_EQ(check.userSpoke(), std::nullopt);
    }
    {
        // One non-zero sample in the first minute ends the check for good.
        CallAudioCheck check;
        check.userSpoke();
        auto once = second;
        // Negative and very small, so neither the sign nor the level of a sample may matter, only
        // that it is not zero.
        once[3] = -0.001F;
        EXPECT_EQ(check.feed(once), std::nullopt);
        for (int s = 0; s < 120; ++s) {
            EXPECT_EQ(check.feed(second), std::nullopt);
        }
    }
    {
        // The user never speaks: never a report.
        CallAudioCheck check;
        for (int s = 0; s < 200; ++s) {
            EXPECT_EQ(check.feed(second), std::nullopt);
        }
    }
}

TEST_F(MeetingRecorderUnit, ALostLaneIsReportedAndLosingTheLastOneIsAFailure)
{
    awaitResult(recorder->start());
    mic->interrupt();
    mic->interrupt(); // a repeated end of the same lane is ignored
    ASSERT_TRUE(Subprocess::waitUntil([&] { return !recorded.notices().empty(); }, 5s));
    system->interrupt();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.notices().size() >= 2; }, 5s));
    // Gives a surplus notice time to arrive before the exact comparison. The second lane's end is
    // reported as the failure alone, without a lost notice of its own.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorded.notices(), (std::vector<std::string> { "lost(you)", "failed(deviceLost)" }));
}

TEST_F(MeetingRecorderUnit, AStalledLaneIsReportedOnTheFifthEmptyTickAndResumesOnTheNext)
{
    awaitResult(recorder->start());
    auto tick = [&] {
        // The clock may move only once the recorder is asleep again; an advance made earlier would
        // not wake it, and the tick would be lost.
        ASSERT_TRUE(Subprocess::waitUntil([&] { return clock.pendingSleeps() == 1; }, 5s));
        clock.advance(1s);
    };
    std::int64_t them = 0;
    for (int s = 0; s < 5; ++s) {
        // Keeps the system lane busy, so that only the microphone can stall.
        system->push(std::vector<float>(16000, 0.1F), ns(them));
        them += 16000;
        tick();
    }
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("stalled(you,true)") == 1; }, 5s));
    // Zeros are enough to resume: what counts is that a chunk was delivered, not that it holds
    // sound.
    mic->push(std::vector<float>(160, 0.0F), ns(0));
    tick();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("stalled(you,false)") == 1; }, 5s));
    EXPECT_EQ(recorded.notices(), (std::vector<std::string> { "stalled(you,true)", "stalled(you,false)" }));
}

TEST_F(MeetingRecorderUnit, ALaneThatDoesNotStartLeavesTheOtherRecordingAndBothFiles)
{
    mic->failStart = true;
    EXPECT_EQ(awaitResult(recorder->start()), (MeetingRecorder::Lanes { false, true }));
    EXPECT_EQ(awaitResult(recorder->start()), (MeetingRecorder::Lanes { false, true })); // the same start
    system->push(tone(3200), ns(0));
    ASSERT_TRUE(fedUpTo(Source::them, 3200));
    awaitResult(recorder->stop());
    EXPECT_TRUE(lane(Source::you).empty());
    EXPECT_EQ(lane(Source::them).size(), 3200U);
}

TEST_F(MeetingRecorderUnit, NoLaneStartingThrowsTheMicrophonesErrorAndAStartAfterAStopIsCancelled)
{
    mic->failStart = true;
    system->failStart = true;
    EXPECT_THROW(awaitResult(recorder->start()), std::runtime_error);
    EXPECT_TRUE(recorder->pipeline()->finished());

    auto other = std::make_shared<MeetingRecorder>(8, mic, system, files,
                                                   LivePipelineDependencies { std::make_shared<BlockEnergyDetector>(), {}, {}, {}, MeetingStore(AppDatabase::inMemory()) },
                                                   StreamClock { 0, 1e9 }, recorded.events(), clock.sleeper());
    // Stopped before it was ever started. Both streams are still set to fail, so getting a
    // cancellation and not their error shows that the start gave up early, before it created a
    // folder.
    awaitResult(other->stop());
    try {
        awaitResult(other->start());
        FAIL() << "a start after the stop went ahead";
    } catch (const std::exception&) {
        EXPECT_TRUE(isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(files.hasFolder(8));
}

TEST_F(MeetingRecorderUnit, AFailedWriteIsReportedOnceAndKeepsWhatWasWritten)
{
    awaitResult(recorder->start());
    mic->push(tone(16000), ns(0));
    ASSERT_TRUE(fedUpTo(Source::you, 16000));

    // A write beyond the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // turns into an ordinary write error that the recorder can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The first second took 16,000 × 2 = 32,000 bytes and fits; the second would need 64,000. Only
    // the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 40000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    mic->push(tone(16000), ns(16000));
    system->push(tone(16000), ns(0));
    system->push(tone(16000), ns(16000));
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("failed(diskFull)") == 1; }, 5s));
    // Both lanes end after the failure. The pause below leaves time for a lost-device notice,
    // which must not follow the one for the disk.
    system->interrupt();
    mic->interrupt();
    std::this_thread::sleep_for(100ms);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    awaitResult(recorder->stop());

    EXPECT_EQ(recorded.count("failed(diskFull)"), 1);
    EXPECT_EQ(recorded.count("failed(deviceLost)"), 0);
    // The chunk that did not fit leaves no partial samples behind: the file holds exactly the
    // first second.
    EXPECT_EQ(lane(Source::you).size(), 16000U);
}
