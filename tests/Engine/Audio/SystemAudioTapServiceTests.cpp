/*
 * Drives a SystemAudioTap against a PulseAudio server started for the test, with a manual clock in
 * place of the tap's timers. Captured chunks and interruptions are collected by callbacks, while
 * the streams themselves are read back from the server. Two kinds of time run side by side:
 * clock.advance releases the watchdog and the rebuild spacing, whereas real sleeps and waitUntil
 * give the server and the callbacks time to act. Before advancing, tests wait until the expected
 * number of sleeps is pending, so that the advance meets a timer that is already waiting.
 */
#include "Base/ManualClock.h"
#include "Engine/Audio/SystemAudioError.h"
#include "Engine/Audio/SystemAudioTap.h"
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

// Member order matters: the connection needs the server's address, and the tap needs the
// connection and the clock. `chunks` and `lock` are declared after the tap and so are destroyed
// before it, which is why TearDown stops streaming first.
struct Fixture : ::testing::Test {
    PulseServer server;
    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>(server.address());
    ManualClock clock;
    // The watchdog ticks every 500 ms, and rebuilds keep 2 s from the previous build, both on the
    // manual clock.
    std::shared_ptr<SystemAudioTap> tap = std::make_shared<SystemAudioTap>(
        connection, SystemAudioTap::Timing { &clock, clock.sleeper(), 500ms, 2s });

    // Guards `chunks`, which the capture callback fills while the test thread reads.
    std::mutex lock;
    std::vector<AudioChunk> chunks;
    std::atomic<int> interruptions { 0 };

    void start()
    {
        awaitResult(tap->start([this](const AudioChunk& chunk) {
            std::lock_guard guard(lock);
            chunks.push_back(chunk);
        }, {}, [this] { interruptions += 1; }));
    }
    // Returns a joined copy, so callers can analyse it without holding the lock while more audio
    // arrives.
    std::vector<float> samples()
    {
        std::lock_guard guard(lock);
        std::vector<float> all;
        for (const auto& chunk : chunks) {
            all.insert(all.end(), chunk.samples.begin(), chunk.samples.end());
        }
        return all;
    }
    //! Our own record streams, as (stream index, source name).
    std::vector<std::pair<std::uint32_t, std::string>> ourStreams()
    {
        // The pid filter leaves out record streams of other processes. An output whose source is
        // not in the list is dropped, so a stream caught in mid-change may be absent from one call
        // and present in the next.
        std::vector<std::pair<std::uint32_t, std::string>> found;
        const auto sources = connection->sources();
        for (const auto& output : connection->sourceOutputs()) {
            for (const auto& source : sources) {
                if (output.pid == getpid() && source.index == output.source) {
                    found.emplace_back(output.index, source.name);
                }
            }
        }
        return found;
    }
    // Waits in real time for an exact count: one sleep is the watchdog alone, two are the watchdog
    // and a queued rebuild.
    bool waitForSleeps(std::size_t count)
    {
        return Subprocess::waitUntil([&] { return clock.pendingSleeps() == count; }, 2s);
    }
    void TearDown() override
    {
        awaitResult(tap->stopStreaming());
        Subprocess::waitUntil([&] { return clock.pendingSleeps() == 0; }, 2s);
        std::this_thread::sleep_for(50ms);
    }
};

using SystemAudioTapService = Fixture;

} // namespace

TEST_F(SystemAudioTapService, CapturesWhatIsPlayedIntoTheDefaultOutput)
{
    TempDir dir;
    const auto tone = (dir / "tone.wav").string();
    ASSERT_EQ(Subprocess::run({ "sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "0.6", "sine", "440", "vol", "0.5" }).first, 0);
    start();
    ASSERT_EQ(ourStreams().size(), 1U);
    EXPECT_EQ(ourStreams().front().second, "speakers.monitor");

    ASSERT_EQ(Subprocess::run({ "paplay", "-d", "speakers", tone }, server.environment()).first, 0);
    // The loudest 100 ms holds the tone.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return samples().size() > 8000; }, 3s));
    std::this_thread::sleep_for(200ms);
    const auto all = samples();
    double best = 0;
    std::size_t bestAt = 0;
    // Windows of 1600 samples (100 ms) move by 800, so the 0.6 s tone fills at least one
    // completely, wherever playback began.
    for (std::size_t at = 0; at + 1600 <= all.size(); at += 800) {
        double sum = 0;
        for (std::size_t i = at; i < at + 1600; ++i) {
            sum += double(all[i]) * all[i];
        }
        if (sum > best) {
            best = sum;
            bestAt = at;
        }
    }
    EXPECT_NEAR(std::sqrt(best / 1600), 0.5 / std::sqrt(2.0), 0.08);
    int crossings = 0;
    for (std::size_t i = bestAt + 1; i < bestAt + 1600; ++i) {
        // One upward zero crossing per cycle: 44 crossings in 100 ms give 440 Hz. A miscount by
        // one shifts the result by 10 Hz, hence the tolerance of 20.
        crossings += all[i - 1] < 0 && all[i] >= 0;
    }
    EXPECT_NEAR(crossings * 10.0, 440, 20);
}

TEST_F(SystemAudioTapService, RebuildsOnceNoSoonerThanTwoSecondsWhenTheDefaultOutputSwitches)
{
    server.addNullSink("headphones");
    start();
    ASSERT_TRUE(waitForSleeps(1)); // the watchdog
    const auto first = ourStreams();

    // WHEN the default output switches, twice within the spacing
    server.setDefaultSink("headphones");
    ASSERT_TRUE(waitForSleeps(2)); // the watchdog and the queued rebuild
    server.setDefaultSink("speakers");
    server.setDefaultSink("headphones");
    std::this_thread::sleep_for(200ms);
    // Still two: the later switches share the rebuild already queued.
    EXPECT_EQ(clock.pendingSleeps(), 2U);

    // THEN nothing happens before 2 s have passed since the build
    clock.advance(1900ms);
    // Real time only; it gives a rebuild that came too early the chance to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ourStreams(), first);
    clock.advance(100ms);
    ASSERT_TRUE(Subprocess::waitUntil([&] {
        const auto now = ourStreams();
        return now.size() == 1 && now.front().second == "headphones.monitor";
    }, 2s));
    const auto rebuilt = ourStreams();

    // AND once only: later ticks leave the new stream alone
    for (int i = 0; i < 6; ++i) {
        // Six ticks make 3 s, longer than the 2 s spacing, so a second queued rebuild would have
        // come due.
        clock.advance(500ms);
        ASSERT_TRUE(waitForSleeps(1));
    }
    EXPECT_EQ(ourStreams(), rebuilt);
    EXPECT_EQ(interruptions, 0);
}

TEST_F(SystemAudioTapService, AnOutputThatFallsSilentIsRebuiltAfterAboutASecond)
{
    start();
    ASSERT_TRUE(waitForSleeps(1));
    ASSERT_TRUE(Subprocess::waitUntil([&] { return !samples().empty(); }, 3s));
    const auto first = ourStreams();
    auto tick = [&] {
        clock.advance(500ms);
        return waitForSleeps(1);
    };
    // While audio flows, the watchdog leaves the stream alone.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(tick());
        // Lets real audio arrive between ticks, so that the watchdog finds the stream fed.
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(ourStreams(), first);

    // WHEN the output stops rendering THEN a couple of quiet ticks rebuild the stream
    server.pactl({ "suspend-sink", "speakers", "1" });
    std::this_thread::sleep_for(100ms);
    int ticks = 0;
    while (ticks < 6 && ourStreams() == first) {
        ASSERT_TRUE(tick());
        ++ticks;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(ourStreams(), first);
    // One quiet tick must not be enough, or a short gap in delivery would cause a rebuild.
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(interruptions, 0);
}

TEST_F(SystemAudioTapService, StopFlushesTheTailWithThePreviousHostTime)
{
    start();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return samples().size() > 3200; }, 3s));
    std::size_t before = 0;
    std::uint64_t lastTime = 0;
    awaitResult(tap->stopStreaming());
    {
        // The lock is released at the end of this block. Held any longer, it would stop a late
        // callback from appending, and the final count could not detect one.
        std::lock_guard guard(lock);
        ASSERT_GE(chunks.size(), 2U);
        // The last chunk is the flushed tail. With five chunks `before` is 4, and chunks[3]
        // supplies the time that chunks[4] must repeat.
        before = chunks.size() - 1;
        lastTime = chunks[before - 1].hostTime;
        EXPECT_FALSE(chunks.back().samples.empty());
        EXPECT_EQ(chunks.back().hostTime, lastTime);
    }
    EXPECT_TRUE(ourStreams().empty());
    // Nothing arrives after the stop.
    std::this_thread::sleep_for(100ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(chunks.size(), before + 1);
}

TEST_F(SystemAudioTapService, AServerThatDiesEndsInOneInterruption)
{
    start();
    ASSERT_TRUE(waitForSleeps(1));
    server.kill();
    ASSERT_TRUE(waitForSleeps(2)); // the rebuild waits for its spacing
    clock.advance(2s);
    ASSERT_TRUE(Subprocess::waitUntil([&] { return interruptions > 0; }, 5s));
    // Another full spacing passes, so a repeated rebuild attempt would have the chance to report a
    // second interruption.
    clock.advance(2s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(interruptions, 1);
}

TEST_F(SystemAudioTapService, StartingTwiceKeepsOneStream)
{
    start();
    start();
    EXPECT_EQ(ourStreams().size(), 1U);
}

TEST(SystemAudioTap, StartingWithoutAServerThrows)
{
    // Uses no fixture, so no test server is started for this connection.
    auto tap = std::make_shared<SystemAudioTap>(std::make_shared<PulseConnection>("unix:/nonexistent/native"));
    EXPECT_THROW(awaitResult(tap->start([](const AudioChunk&) {}, {}, [] {})), SystemAudioError);
}
