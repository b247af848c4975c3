/*
 * Kills a recording process with SIGKILL and checks what a restart finds on disk. The test program
 * starts itself again with an environment variable set; a static initializer sees the variable and
 * records instead of letting main run the tests. The child prints the meeting's id and start time,
 * the parent feeds its microphone, kills it, and then opens the same database and folder. Both
 * processes read the same host clock, which is what lets the parent compare elapsed time with the
 * audio on file.
 */
#include "Engine/Audio/AudioRecorder.h"
#include "Engine/Audio/SystemAudioTap.h"
#include "Meetings/Controller/MeetingController.h"
#include "Meetings/Files/PCMReader.h"
#include "Meetings/Recovery/InterruptedMeetings.h"
#include "Platform/Pulse/PulseConnection.h"
#include "Storage/AppDatabase.h"
#include "tests/support/PulseServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;

namespace {

//! The child's part: records one meeting with the real controller, recorder, store and
//! audio server until it is killed. It announces "recording <id> <start host time>".
[[noreturn]] void recordUntilKilled()
{
    asio::io_context io;
    // Keeps run() from returning when no work is queued, so the child lives until the signal
    // arrives.
    auto guard = asio::make_work_guard(io);
    auto connection = std::make_shared<PulseConnection>(std::getenv("CORVANE_MEETING_CHILD"));
    MeetingStore store(AppDatabase::open(std::getenv("CORVANE_MEETING_DB")));
    // Holds the very value handed to the controller as its start time, so the printed line and the
    // meeting's clock share one origin.
    auto startHost = std::make_shared<std::atomic<std::uint64_t>>(0);
    MeetingDependencies deps {
        store, MeetingFiles(std::getenv("CORVANE_MEETING_ROOT")), [] {}, {}, {},
        [connection] { return std::shared_ptr<AudioStreaming>(std::make_shared<AudioRecorder>(connection, "mic")); },
        [connection] { return std::shared_ptr<AudioStreaming>(std::make_shared<SystemAudioTap>(connection)); },
        [](std::int64_t) -> asio::awaitable<void> { co_return; }, [] { return true; }, [] {},
        [] { return std::optional<std::int64_t>(); }, [](Date) { return std::optional<CalendarEvent>(); },
        [] { return std::chrono::system_clock::now(); },
        [startHost] {
            *startHost = StreamClock::hostTimeNow();
            return startHost->load();
        },
        std::chrono::seconds(900), realSleeper(),
    };
    auto controller = std::make_shared<MeetingController>(io.get_executor(), std::move(deps));
    spawnTask(io.get_executor(), [controller, startHost]() -> asio::awaitable<void> {
        co_await controller->start();
        std::printf("recording %lld %llu\n", static_cast<long long>(controller->state().meetingID),
                    static_cast<unsigned long long>(startHost->load()));
        // Output to a pipe is buffered in full, and SIGKILL discards the buffer. Without the flush
        // the parent would wait in vain for the line.
        std::fflush(stdout);
    });
    io.run();
    std::_Exit(0);
}

// This test program doubles as the child: the parent runs it again with the variable set.
[[maybe_unused]] const bool childRole = std::getenv("CORVANE_MEETING_CHILD") ? (recordUntilKilled(), true) : false;

std::string selfPath()
{
    char path[4096] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so the length decides where the path ends. A failure returns
    // -1, which becomes an empty path.
    return std::string(path, std::size_t(std::max<ssize_t>(length, 0)));
}

// Covers the samples from "from" up to but not including "to"; the range must not be empty, as its
// length is the divisor.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    return std::sqrt(sum / double(to - from));
}

} // namespace

TEST(MeetingCrashService, AKilledMeetingKeepsItsAudioUpToTheLastSecondAndIsMarkedForTheFinalPass)
{
    PulseServer server;
    const char* runsText = std::getenv("CORVANE_CRASH_RUNS");
    const int runs = runsText ? std::atoi(runsText) : 3;
    double worstYou = 0;
    double worstThem = 0;
    for (int run = 0; run < runs; ++run) {
        TempDir dir;
        const auto db = dir / "Corvane.sqlite";
        const auto root = dir / "Meetings";
        auto environment = server.environment();
        environment["CORVANE_MEETING_CHILD"] = server.address();
        environment["CORVANE_MEETING_DB"] = db.string();
        environment["CORVANE_MEETING_ROOT"] = root.string();
        Subprocess child({ { selfPath() }, environment });
        ASSERT_TRUE(child.waitForOutput("recording", 15s)) << child.errors();
        // The first word can arrive before the rest of the line. Waiting for the newline makes
        // sure both numbers are complete before they are parsed.
        ASSERT_TRUE(Subprocess::waitUntil([&] { return child.output().find('\n') != std::string::npos; }, 2s));
        std::istringstream line(child.output());
        std::string word;
        std::int64_t id = 0;
        std::uint64_t startHost = 0;
        line >> word >> id >> startHost;

        // A tone into the microphone, in real time, for 2 to 4 s; killed right after a block.
        const auto tone = sine(440, 0.1, 48000, 0.3F);
        // Runs 0, 1 and 2 feed 20, 27 and 34 blocks, so the kill falls at 2.0, 2.7 and 3.4 s, at
        // different points of whatever is being written.
        const int blocks = 20 + (run * 7) % 21;
        const auto begin = std::chrono::steady_clock::now();
        for (int block = 0; block < blocks; ++block) {
            server.write("mic", tone);
            // Deadlines count from the beginning, so a late wake-up does not delay the blocks
            // after it.
            std::this_thread::sleep_until(begin + (block + 1) * 100ms);
        }
        // Read before the kill, so the time the child takes to die is not counted as lost audio.
        const auto killedAt = StreamClock::hostTimeNow();
        // 128 plus the signal number shows that the child died from the signal and did not exit by
        // itself.
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
        const double sinceStart = double(killedAt - startHost) / 1e9;

        // The restart: the meeting is there, still recording, with its audio.
        MeetingStore store(AppDatabase::open(db));
        const auto meeting = store.meeting(id);
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->status, MeetingRecord::Status::recording);
        const MeetingFiles files(root);
        EXPECT_EQ(files.folderIDs(), std::vector<std::int64_t> { id });
        const auto you = PCMReader::read(files.audioURL(id, Source::you));
        const auto them = PCMReader::read(files.audioURL(id, Source::them));
        // Time elapsed minus time on file: killed at 3.0 s with 41,600 samples, which is 2.6 s,
        // the loss is 0.4 s.
        const double youLost = sinceStart - double(you.size()) / 16000;
        const double themLost = sinceStart - double(them.size()) / 16000;
        worstYou = std::max(worstYou, youLost);
        worstThem = std::max(worstThem, themLost);
        EXPECT_LT(youLost, 1.0) << "run " << run;
        EXPECT_LT(themLost, 1.0) << "run " << run;
        // What is there is the tone, up to its last tenth of a second.
        ASSERT_GT(you.size(), 16000U);
        // The size check above keeps the subtraction from wrapping below zero. A sine of amplitude
        // 0.3 has an RMS of 0.3 / √2, about 0.212; a stretch of zeros in this window would pull it
        // down.
        EXPECT_NEAR(rms(you, you.size() - 16000, you.size() - 1600), 0.3 / std::sqrt(2.0), 0.03) << "run " << run;

        EXPECT_EQ(InterruptedMeetings::mark(store, files), std::vector<std::int64_t> { id });
        const auto marked = store.meeting(id);
        EXPECT_EQ(marked->status, MeetingRecord::Status::finishing);
        // The end time has to agree with the length of the audio, not with the moment of the
        // restart.
        const auto length = std::chrono::duration<double>(*marked->endedAt - marked->startedAt).count();
        EXPECT_NEAR(length, files.duration(id), 0.002);
    }
    std::printf("audio lost at a kill, worst of %d runs: you %.3f s, them %.3f s\n", runs, worstYou, worstThem);
}
