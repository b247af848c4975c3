/*
 * Runs the audio recorder against a PulseAudio server that belongs to the fixture, with pipe
 * sources the tests write samples into and module or default changes that act as device changes.
 * The results are seen from two sides: what the recorder calls back with, gathered in `Collected`,
 * and the record streams the server lists for this process. The server reacts asynchronously, so
 * the tests mostly poll with `waitUntil` before they assert. The silence restart and the Bluetooth
 * hold run on a manual clock. One last test needs no server and shows a start that cannot succeed.
 */
#include "Base/ManualClock.h"
#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioRecorder.h"
#include "Platform/Pulse/PulseConnection.h"
#include "tests/support/AwaitResult.h"
#include "tests/support/PulseServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

//! Chunks a streaming recording delivered, gathered from the capture thread.
struct Collected {
    // Guards `chunks`, which the capture thread appends to while the test reads it. The two
    // counters are atomic and need no lock.
    std::mutex lock;
    std::vector<AudioChunk> chunks;
    std::atomic<int> interruptions { 0 };
    std::atomic<int> levels { 0 };

    // The callback keeps a pointer to this object, so the recording has to end before the object
    // goes out of scope.
    AudioStreaming::ChunkCallback onChunk()
    {
        return [this](const AudioChunk& chunk) {
            std::lock_guard guard(lock);
            chunks.push_back(chunk);
        };
    }
    // Takes the lock itself, and the mutex is not recursive: do not call this while holding
    // `lock`.
    std::size_t sampleCount()
    {
        std::lock_guard guard(lock);
        std::size_t total = 0;
        for (const auto& chunk : chunks) {
            total += chunk.samples.size();
        }
        return total;
    }
};

// A sine of amplitude 0.5 gives 0.5 / sqrt(2), about 0.354. Empty input gives 0 instead of a
// division by zero.
double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples) {
        sum += double(s) * s;
    }
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

//! Upward zero crossings per second of 16 kHz samples: the frequency of a pure tone.
double frequency(const std::vector<float>& samples)
{
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // A sample of exactly zero counts as already above, so a crossing that lands on zero is
        // counted once. 440 crossings in 16000 samples read as 440 Hz.
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    }
    return crossings / (double(samples.size()) / 16000.0);
}

struct Fixture : ::testing::Test {
    PulseServer server;
    // Declared after `server`, whose address it needs while the fixture is being built.
    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>(server.address());

    //! The sources our own process records from now, by name.
    std::vector<std::string> ourSources()
    {
        std::vector<std::string> names;
        const auto sources = connection->sources();
        for (const auto& output : connection->sourceOutputs()) {
            if (output.pid != getpid()) {
                continue;
            }
            // An output carries just the index of its source, so the name is looked up. If the
            // source is missing from the list, the output adds no name.
            for (const auto& source : sources) {
                if (source.index == output.source) {
                    names.push_back(source.name);
                }
            }
        }
        return names;
    }
    // The stream indexes, by which the tests tell a reopened stream from one left running: a new
    // stream has a new index.
    std::vector<std::uint32_t> ourStreams()
    {
        std::vector<std::uint32_t> indexes;
        for (const auto& output : connection->sourceOutputs()) {
            if (output.pid == getpid()) {
                indexes.push_back(output.index);
            }
        }
        return indexes;
    }
    // Holds when this process has exactly one stream and it reads from `name`. While an old and a
    // new stream overlap the list has two entries, and the wait goes on.
    bool recordingFrom(const std::string& name)
    {
        return Subprocess::waitUntil([&] { return ourSources() == std::vector<std::string> { name }; }, 3s);
    }
};

using AudioRecorderService = Fixture;

} // namespace

TEST_F(AudioRecorderService, DictationReturnsTheSignalWrittenIntoTheMicrophone)
{
    auto recorder = std::make_shared<AudioRecorder>(connection);
    std::atomic<int> bandCalls { 0 };
    awaitResult(recorder->start([&](const std::vector<float>& bands) {
        // Adds 1 for a callback with all 98 bands and 0 for any other size.
        bandCalls += bands.size() == 98;
    }, [] {}));

    server.write("mic", sine(440, 1.0, 48000));
    // Gives the last of the written tone time to pass through the pipe and the server; stopping at
    // once would cut it off.
    std::this_thread::sleep_for(300ms);
    const auto samples = awaitResult(recorder->stop());

    EXPECT_NEAR(double(samples.size()), 16000, 800);
    EXPECT_NEAR(rms(samples), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(frequency(samples), 440, 15);
    EXPECT_GT(bandCalls, 10);
    // The default microphone has no Bluetooth tag, so no stream is held open after the stop.
    EXPECT_TRUE(ourStreams().empty());
}

TEST_F(AudioRecorderService, StreamingDeliversChunksWithIncreasingHostTimesAndTheTailOnStop)
{
    auto recorder = std::make_shared<AudioRecorder>(connection);
    Collected got;
    awaitResult(recorder->start(got.onChunk(), [&](float) { got.levels += 1; }, [&] { got.interruptions += 1; }));

    server.write("mic", sine(300, 0.5, 48000));
    // Half a second makes 8000 samples. Waiting for just over 7000 leaves room for what the
    // converter still holds back until the stop.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return got.sampleCount() > 7000; }, 3s));
    // Counted before the stop, so that the tail chunk can be told from those delivered live.
    std::size_t beforeStop = 0;
    {
        std::lock_guard guard(got.lock);
        beforeStop = got.chunks.size();
    }
    awaitResult(recorder->stopStreaming());

    std::lock_guard guard(got.lock);
    ASSERT_GE(got.chunks.size(), 3U);
    // Neighbouring chunks may share a time, so this only rules out going backwards; the check
    // after the loop asks for real progress.
    for (std::size_t i = 1; i < beforeStop; ++i) {
        EXPECT_GE(got.chunks[i].hostTime, got.chunks[i - 1].hostTime) << "chunk " << i;
    }
    EXPECT_GT(got.chunks[beforeStop - 1].hostTime, got.chunks.front().hostTime);
    // The converter's tail arrives at the stop, stamped with the previous chunk's time.
    ASSERT_EQ(got.chunks.size(), beforeStop + 1);
    EXPECT_FALSE(got.chunks.back().samples.empty());
    EXPECT_EQ(got.chunks.back().hostTime, got.chunks[beforeStop - 1].hostTime);
    EXPECT_GT(got.levels, 0);
    EXPECT_EQ(got.interruptions, 0);
}

TEST_F(AudioRecorderService, StartingAgainEndsTheRunningRecordingFirst)
{
    auto recorder = std::make_shared<AudioRecorder>(connection);
    awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}));
    server.write("mic", sine(440, 0.5, 48000));
    std::this_thread::sleep_for(200ms);

    // The second start keeps one stream and none of the first recording's samples.
    Collected got;
    awaitResult(recorder->start(got.onChunk(), {}, [] {}));
    EXPECT_EQ(ourStreams().size(), 1U);
    server.write("mic", sine(440, 0.25, 48000));
    std::this_thread::sleep_for(200ms);
    const auto samples = awaitResult(recorder->stop());
    EXPECT_TRUE(samples.empty()) << "a streaming recording accumulates nothing";
    // 0.25 s makes 4000 samples. Leftovers of the first recording's 0.5 s could add up to 8000
    // more and would break the range.
    EXPECT_NEAR(double(got.sampleCount()), 4000, 400);
}

TEST_F(AudioRecorderService, UnloadingTheChosenSourceFallsBackToTheDefault)
{
    const auto usb = server.addPipeSource("usb", 44100, 2);
    auto recorder = std::make_shared<AudioRecorder>(connection, "usb");
    Collected got;
    awaitResult(recorder->start(got.onChunk(), {}, [&] { got.interruptions += 1; }));
    // Makes sure the chosen source is in use before it is unloaded; otherwise recording from "mic"
    // later would not prove a fallback.
    ASSERT_TRUE(recordingFrom("usb"));

    server.unloadModule(usb);
    ASSERT_TRUE(recordingFrom("mic"));
    server.write("mic", sine(440, 0.3, 48000));
    // The 0.3 s written make 4800 samples, so passing 4000 shows that sound flows through the
    // replacement stream and not merely that it was opened.
    EXPECT_TRUE(Subprocess::waitUntil([&] { return got.sampleCount() > 4000; }, 3s));
    awaitResult(recorder->stopStreaming());
    // A fallback that works is not reported to the caller as an interruption.
    EXPECT_EQ(got.interruptions, 0);
}

TEST_F(AudioRecorderService, ChoosingAMissingSourceRecordsTheDefaultAndSetInputMovesTheRecording)
{
    auto recorder = std::make_shared<AudioRecorder>(connection, "gone");
    awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}));
    ASSERT_TRUE(recordingFrom("mic"));

    // Moves a recording that is already running; no stop or new start is needed.
    awaitResult(recorder->setInput("headset"));
    EXPECT_TRUE(recordingFrom("headset"));
    awaitResult(recorder->cancel());
}

TEST_F(AudioRecorderService, ABurstOfDeviceChangesEndsInOneInterruption)
{
    server.addPipeSource("mic2", 48000, 1);
    auto recorder = std::make_shared<AudioRecorder>(connection);
    Collected got;
    awaitResult(recorder->start(got.onChunk(), {}, [&] { got.interruptions += 1; }));
    ASSERT_TRUE(recordingFrom("mic"));

    // Five counted restarts follow the default; the sixth gives up.
    for (int change = 1; change <= 5; ++change) {
        // Odd changes go to "mic2" and even ones to "mic", so each step really alters the default.
        // The fifth ends on "mic2", which makes "mic" below a sixth change.
        const std::string next = change % 2 ? "mic2" : "mic";
        server.setDefaultSource(next);
        // Waiting for each move keeps the changes apart; sent in one go, several might be handled
        // by a single restart.
        ASSERT_TRUE(recordingFrom(next)) << "change " << change;
    }
    EXPECT_EQ(got.interruptions, 0);
    server.setDefaultSource("mic");
    ASSERT_TRUE(Subprocess::waitUntil([&] { return got.interruptions > 0; }, 3s));
    EXPECT_TRUE(ourStreams().empty());

    // More changes after giving up do nothing more.
    server.setDefaultSource("mic2");
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
    // unwanted restart time to show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(got.interruptions, 1);
    EXPECT_TRUE(ourStreams().empty());
    awaitResult(recorder->stopStreaming());
}

TEST_F(AudioRecorderService, ASilentMeetingMicrophoneRestartsAfterThreeSecondsThenBacksOff)
{
    ManualClock clock;
    // 500 ms is the interval of the silence check, which `tick` below steps through, and 10 s is
    // the Bluetooth hold, which plays no part in this test.
    auto recorder = std::make_shared<AudioRecorder>(connection, std::nullopt,
                                                    AudioRecorder::Timing { clock.sleeper(), 500ms, 10s });
    Collected got;
    awaitResult(recorder->start(got.onChunk(), {}, [&] { got.interruptions += 1; }));
    // The silence check must be asleep before the clock moves, or the first tick would be lost and
    // the counts below would be off by one.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return clock.pendingSleeps() == 1; }, 2s));
    const auto first = ourStreams();
    ASSERT_EQ(first.size(), 1U);

    // Returns once the next sleep is pending, which means the work of this tick is done. Advancing
    // several ticks at once would blur which of them caused a restart.
    auto tick = [&] {
        clock.advance(500ms);
        return Subprocess::waitUntil([&] { return clock.pendingSleeps() == 1; }, 2s);
    };
    // GIVEN nothing written into the pipe source: five ticks of grace pass quietly
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(tick());
        EXPECT_EQ(ourStreams(), first) << "tick " << i;
    }
    // THEN the sixth tick (3 s) reopens the source
    ASSERT_TRUE(tick());
    // During the swap there may be no stream or two, and both would differ from `first`. Asking
    // for exactly one waits until the restart is complete.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return ourStreams().size() == 1 && ourStreams() != first; }, 2s));
    const auto second = ourStreams();

    // AND while it stays silent the next restart waits ten ticks (5 s)
    for (int i = 1; i <= 9; ++i) {
        ASSERT_TRUE(tick());
        EXPECT_EQ(ourStreams(), second) << "tick " << i;
    }
    ASSERT_TRUE(tick());
    EXPECT_TRUE(Subprocess::waitUntil([&] { return ourStreams().size() == 1 && ourStreams() != second; }, 2s));
    EXPECT_EQ(got.interruptions, 0);
    awaitResult(recorder->stopStreaming());
}

TEST_F(AudioRecorderService, TheBluetoothMicrophoneIsHeldAfterADictation)
{
    ManualClock clock;
    auto recorder = std::make_shared<AudioRecorder>(connection, "headset",
                                                    AudioRecorder::Timing { clock.sleeper(), 500ms, 10s });
    awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}));
    ASSERT_TRUE(recordingFrom("headset"));
    const auto recording = ourStreams();

    // WHEN the dictation stops THEN one stream stays open on the headset
    awaitResult(recorder->stop());
    ASSERT_TRUE(recordingFrom("headset"));
    // A different index shows that the hold is a stream of its own and not the recording kept
    // running.
    EXPECT_NE(ourStreams(), recording);

    // AND a new dictation within the hold ends it once its own stream runs
    awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}));
    // Exactly one stream must be left, so this also waits for the earlier hold to go away beside
    // the new recording.
    EXPECT_TRUE(recordingFrom("headset"));
    awaitResult(recorder->stop());
    ASSERT_TRUE(recordingFrom("headset"));

    // AND the hold lasts ten seconds
    ASSERT_TRUE(Subprocess::waitUntil([&] { return clock.pendingSleeps() == 1; }, 2s));
    // 100 ms short of the 10 s hold. The real pause after it lets a release that came too early
    // reach the server before the check; the second advance then completes the ten seconds.
    clock.advance(9900ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ourSources(), std::vector<std::string> { "headset" });
    clock.advance(100ms);
    EXPECT_TRUE(Subprocess::waitUntil([&] { return ourStreams().empty(); }, 2s));
}

TEST_F(AudioRecorderService, AMicrophoneWithoutTheBluetoothTagIsNotHeld)
{
    auto recorder = std::make_shared<AudioRecorder>(connection, "mic");
    awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}));
    ASSERT_TRUE(recordingFrom("mic"));
    awaitResult(recorder->stop());
    EXPECT_TRUE(ourStreams().empty());
}

TEST_F(AudioRecorderService, AKilledServerInterruptsAndNothingHangs)
{
    auto recorder = std::make_shared<AudioRecorder>(connection);
    Collected got;
    awaitResult(recorder->start(got.onChunk(), {}, [&] { got.interruptions += 1; }));
    server.write("mic", sine(440, 0.2, 48000));
    // Shows that sound was flowing before the server dies, so the interruption belongs to a
    // recording that had really started.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return got.sampleCount() > 2000; }, 3s));

    server.kill();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return got.interruptions > 0; }, 5s));
    // The server can no longer answer, yet the stop has to complete; the limit turns a hang into a
    // failure. The count stays at 1, so stopping does not report a second interruption.
    awaitResult(recorder->stopStreaming(), 5s);
    EXPECT_EQ(got.interruptions, 1);

    // A new start on the dead server fails cleanly.
    EXPECT_THROW(awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}), 10s), AudioError);
}

TEST_F(AudioRecorderService, AMonitorIsNeverRecordedAsTheMicrophone)
{
    server.setDefaultSource("speakers.monitor");
    auto recorder = std::make_shared<AudioRecorder>(connection, "speakers.monitor");
    // Both the chosen source and the default are monitors, so the usual fallback finds no
    // microphone either. The recorder throws rather than pick another source on its own.
    EXPECT_THROW(awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {})), AudioError);
    EXPECT_TRUE(ourStreams().empty());
}

TEST(AudioRecorder, StartingWithoutAnyInputThrowsAndStaysIdle)
{
    // No server listens at this address, so the test does without the fixture.
    auto recorder = std::make_shared<AudioRecorder>(std::make_shared<PulseConnection>("unix:/nonexistent/native"));
    try {
        awaitResult(recorder->start(AudioRecording::BandsCallback {}, [] {}));
        FAIL() << "the start succeeded";
    } catch (const AudioError& error) {
        EXPECT_EQ(error.code(), AudioError::Code::microphoneUnavailable);
    }
    // After a failed start there is nothing to end: the stop must finish and return no samples
    // instead of throwing or waiting.
    EXPECT_TRUE(awaitResult(recorder->stop()).empty());
}
