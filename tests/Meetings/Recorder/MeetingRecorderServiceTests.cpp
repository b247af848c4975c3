/*
 * Runs MeetingRecorder against a real audio server and compares its files with the wall clock and
 * with the chunks the streams delivered. The fixture puts a Tee around each real stream, so a test
 * holds the same chunks the recorder received. Tests start the recorder, feed the microphone's
 * pipe in real time, disturb the server, device or disk, and stop the recorder before they judge
 * the finished files. The last test leaves the recorder out and checks call detection with a
 * process that really records.
 */
#include "Base/ManualClock.h"
#include "Engine/Audio/AudioRecorder.h"
#include "Engine/Audio/MicUsers.h"
#include "Engine/Audio/SystemAudioTap.h"
#include "Meetings/Calls/CallApps.h"
#include "Meetings/Calls/CallDetector.h"
#include "Meetings/Files/PCMReader.h"
#include "Meetings/Recorder/MeetingRecorder.h"
#include "Platform/Pulse/PulseConnection.h"
#include "Storage/AppDatabase.h"
#include "tests/Meetings/Support/BlockEnergyDetector.h"
#include "tests/Meetings/Support/RecordedEvents.h"
#include "tests/support/AwaitResult.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;
namespace fs = std::filesystem;

namespace {

//! A real stream whose delivered chunks the test keeps, to compare with the file.
class Tee : public AudioStreaming {
public:
    explicit Tee(std::shared_ptr<AudioStreaming> inner) : inner_(std::move(inner)) {}
    // Wraps the chunk callback and passes the other two through. A chunk is stored before it is
    // forwarded, so what the recorder has seen is already in the list. The lock is released before
    // the forward, so the recorder's work never runs under it. The callback keeps a plain pointer
    // to this object, which therefore has to outlive the streaming.
    asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel, InterruptionCallback onInterruption) override
    {
        ChunkCallback keep = [this, onChunk](const AudioChunk& chunk) {
            {
                std::lock_guard guard(lock_);
                chunks_.push_back(chunk);
            }
            onChunk(chunk);
        };
        co_await inner_->start(std::move(keep), std::move(onLevel), std::move(onInterruption));
    }
    asio::awaitable<void> stopStreaming() override { co_await inner_->stopStreaming(); }
    // Returns a copy taken under the lock, so a caller can walk it while more chunks arrive.
    std::vector<AudioChunk> chunks() const
    {
        std::lock_guard guard(lock_);
        return chunks_;
    }

private:
    std::shared_ptr<AudioStreaming> inner_;
    mutable std::mutex lock_;
    std::vector<AudioChunk> chunks_;
};

// The order of the members matters: the connection needs the server's address and the streams need
// the connection. Destruction runs the other way, so the server goes after its clients.
struct Fixture : ::testing::Test {
    PulseServer server;
    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>(server.address());
    TempDir dir;
    MeetingFiles files { dir / "Meetings" };
    std::shared_ptr<Tee> mic = std::make_shared<Tee>(std::make_shared<AudioRecorder>(connection, "mic"));
    std::shared_ptr<Tee> system = std::make_shared<Tee>(std::make_shared<SystemAudioTap>(connection));
    RecordedEvents recorded;

    // The start host time is the zero point of the recorder's clock, from which gaps are measured.
    // The database is in memory, so only the audio reaches the disk.
    std::shared_ptr<MeetingRecorder> make(std::int64_t id, std::uint64_t startHostTime)
    {
        return std::make_shared<MeetingRecorder>(id, mic, system, files,
                                                 LivePipelineDependencies { std::make_shared<BlockEnergyDetector>(), {}, {}, {}, MeetingStore(AppDatabase::inMemory()) },
                                                 StreamClock { startHostTime, StreamClock::hostTicksPerSecond() },
                                                 recorded.events(), realSleeper());
    }

    //! Feeds the microphone's pipe in real time (48 kHz), 100 ms at a time.
    void feedMic(const std::vector<float>& at16k)
    {
        // Repeating each sample three times turns 16 kHz into 48 kHz: 16,000 samples become
        // 48,000, sent as ten blocks of 4,800. The call blocks for as long as the audio lasts.
        std::vector<float> at48k;
        at48k.reserve(at16k.size() * 3);
        for (const float s : at16k) {
            at48k.insert(at48k.end(), 3, s);
        }
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t at = 0, block = 0; at < at48k.size(); at += 4800, ++block) {
            const auto end = std::min(at + 4800, at48k.size());
            server.write("mic", std::vector<float>(at48k.begin() + long(at), at48k.begin() + long(end)));
            std::this_thread::sleep_until(begin + block * 100ms + 100ms);
        }
    }
};

using MeetingRecorderService = Fixture;

//! The file's samples must be the delivered chunks, each after the zeros of its gap.
void expectFileHoldsChunks(const std::vector<float>& file, const std::vector<AudioChunk>& chunks, const StreamClock& clock)
{
    // Position in the file, in samples. The gap of a chunk depends on how much was written before
    // it, so the chunks have to be replayed in order from zero.
    std::size_t at = 0;
    for (const auto& chunk : chunks) {
        const auto gap = clock.gap(chunk.hostTime, std::int64_t(at));
        for (std::int64_t i = 0; i < gap; ++i, ++at) {
            ASSERT_EQ(file.at(at), 0.0F);
        }
        for (const float s : chunk.samples) {
            // Half a step of 1/32767 is the rounding error of a 16-bit sample; the rest allows for
            // float arithmetic. at() throws if the file is too short.
            ASSERT_NEAR(file.at(at), s, 0.5 / 32767 + 1e-6) << at;
            ++at;
        }
    }
    // Nothing may follow the last chunk.
    EXPECT_EQ(at, file.size());
}

double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (const float s : samples) {
        sum += double(s) * s;
    }
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

} // namespace

TEST_F(MeetingRecorderService, TenSecondsOfSpeechOnBothLanesEndInTwoFilesAsLongAsTheWallClock)
{
    auto speech = speak("This is the remote side of the call, speaking for a little while about the plan.");
    // Cut or padded with silence to exactly ten seconds, the same length as the microphone's
    // audio.
    speech.resize(16000 * 10, 0.0F);
    const auto them = dir / "them.wav";
    writeWav(speech, them, 16000);
    const auto you = speak("And this is me, answering on the microphone with a few more words than before.");

    const auto startHost = StreamClock::hostTimeNow();
    auto recorder = make(1, startHost);
    EXPECT_EQ(awaitResult(recorder->start()), (MeetingRecorder::Lanes { true, true }));
    // Plays into the output whose monitor the system lane records, while feedMic below keeps this
    // thread busy for the same ten seconds.
    Subprocess player({ { "paplay", "-d", "speakers", them.string() }, server.environment() });
    auto padded = you;
    padded.resize(16000 * 10, 0.0F);
    feedMic(padded);
    auto since = [&] { return double(StreamClock::hostTimeNow() - startHost) / 1e9; };
    const double fedUntil = since(); // the microphone delivers nothing after this
    player.wait(5s);
    const double stopBegan = since(); // the monitor of the output delivers up to the stop
    awaitResult(recorder->stop(), 20s);
    // The system lane ends somewhere inside stop(), so its length is checked against the times on
    // both sides of the call.
    const double stopEnded = since();

    struct stat info {};
    ::stat(files.folder(1).c_str(), &info);
    // Folder and files are open to their owner only; the mask strips the file type bits from the
    // mode.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    const StreamClock clock { startHost, StreamClock::hostTicksPerSecond() };
    for (const auto& [source, tee] : { std::pair { Source::you, mic }, std::pair { Source::them, system } }) {
        ::stat(files.audioURL(1, source).c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        const auto file = PCMReader::read(files.audioURL(1, source));
        // As long as the wall clock ran while the lane delivered.
        const double seconds = double(file.size()) / 16000.0;
        if (source == Source::you) {
            EXPECT_NEAR(seconds, fedUntil, 0.1);
        } else {
            EXPECT_GT(seconds, stopBegan - 0.1);
            EXPECT_LT(seconds, stopEnded + 0.1);
        }
        // Aligned with the clock: the last chunk ends where its host time says it should.
        const auto last = tee->chunks().back(); // a copy: chunks() returns a new vector
        // The host time marks the start of a chunk, so its length is added: a chunk of 1,600
        // samples captured at 9.9 s ends at 10.0 s.
        const double endByClock = double(last.hostTime - startHost) / 1e9 + double(last.samples.size()) / 16000.0;
        EXPECT_NEAR(double(file.size()) / 16000.0, endByClock, 0.1) << int(source);
        expectFileHoldsChunks(file, tee->chunks(), clock);
        EXPECT_GT(rms(file), 0.01) << int(source);
        // The live pipeline is fed the zeros of the gaps too, so its positions match those in the
        // file.
        EXPECT_EQ(recorder->pipeline()->fedSamples(source), std::int64_t(file.size()));
    }
    EXPECT_TRUE(recorded.notices().empty()) << ::testing::PrintToString(recorded.notices());
}

TEST_F(MeetingRecorderService, RemovingTheMicrophoneLosesTheYouLane)
{
    auto recorder = make(2, StreamClock::hostTimeNow());
    awaitResult(recorder->start());
    feedMic(std::vector<float>(16000, 0.1F));
    // Takes away only the microphone's source. The system lane goes on, so the lane is reported as
    // lost but the meeting does not fail.
    server.pactl({ "unload-module", "module-pipe-source" });
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("lost(you)") == 1; }, 30s))
        << ::testing::PrintToString(recorded.all());
    awaitResult(recorder->stop(), 20s);
    EXPECT_GE(PCMReader::read(files.audioURL(2, Source::you)).size(), 8000U);
    EXPECT_EQ(recorded.count("failed(deviceLost)"), 0);
}

TEST_F(MeetingRecorderService, AServerThatDiesEndsTheMeetingAsDeviceLostAndKeepsItsAudio)
{
    auto recorder = make(4, StreamClock::hostTimeNow());
    awaitResult(recorder->start());
    feedMic(std::vector<float>(16000 * 2, 0.1F));
    // The system-audio lane records the monitor at its own pace: wait until it holds 2 s.
    ASSERT_TRUE(Subprocess::waitUntil(
        [&] { return PCMReader::read(files.audioURL(4, Source::them)).size() >= 16000U * 2; }, 30s));
    server.kill();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("failed(deviceLost)") == 1; }, 30s))
        << ::testing::PrintToString(recorded.all());
    // The server is back before the stop, and the count checked afterwards shows that this brings
    // no second failure.
    server.restart();
    awaitResult(recorder->stop(), 20s);
    EXPECT_EQ(recorded.count("failed(deviceLost)"), 1);
    const auto you = PCMReader::read(files.audioURL(4, Source::you));
    ASSERT_GE(you.size(), 16000U * 2 - 1600);
    // A constant signal of 0.1 has an RMS of 0.1. The last tenth of a second is left out, since
    // the server may have died within it.
    EXPECT_NEAR(rms(std::vector<float>(you.end() - 16000, you.end() - 1600)), 0.1, 0.01);
    EXPECT_GE(PCMReader::read(files.audioURL(4, Source::them)).size(), 16000U * 2 - 1600);
}

TEST_F(MeetingRecorderService, AFullDiskFailsOnceAndKeepsWhatWasWritten)
{
    // The mount needs an existing directory. 200k is 204,800 bytes, and two lanes of 16,000
    // two-byte samples use 64,000 bytes a second, so the space lasts about 3.2 s.
    fs::create_directories(dir / "Meetings");
    // Room for about three seconds of both lanes.
    if (::mount("tmpfs", (dir / "Meetings").c_str(), "tmpfs", 0, "size=200k,mode=0700") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // Declared before the recorder and so destroyed after it, also when an assertion leaves the
    // test early. The detached unmount works even while files are still open, and it comes before
    // the fixture removes its directory.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount { dir / "Meetings" };
    auto recorder = make(3, StreamClock::hostTimeNow());
    awaitResult(recorder->start());
    // Eight seconds go well past the limit, so many writes come after the first failure, yet one
    // report is expected.
    feedMic(std::vector<float>(16000 * 8, 0.1F));
    ASSERT_TRUE(Subprocess::waitUntil([&] { return recorded.count("failed(diskFull)") == 1; }, 10s));
    awaitResult(recorder->stop(), 20s);
    EXPECT_EQ(recorded.count("failed(diskFull)"), 1);
    const auto kept = PCMReader::read(files.audioURL(3, Source::you));
    EXPECT_GT(kept.size(), 16000U * 2);
    EXPECT_NEAR(rms(std::vector<float>(kept.begin() + 8000, kept.begin() + 16000)), 0.1, 0.01);
}

TEST(CallDetectionService, FiresWhileACallApplicationRecordsAndEndsWhenItGoes)
{
    PulseServer server;
    auto connection = std::make_shared<PulseConnection>(server.address());
    MicUsers users(connection);
    TempDir dir;
    // An ordinary recording tool under the file name of a call application, so the test needs no
    // real call.
    fs::copy_file("/usr/bin/pacat", dir / "zoom");
    // Leaves out this process, so that its own use of the microphone cannot count as a call.
    auto poll = [&] { return CallApps::names(users.others(::getpid())); };

    CallDetector detector;
    const Date t0 = std::chrono::system_clock::now();
    EXPECT_TRUE(detector.update(poll(), std::nullopt, t0).empty());
    auto child = std::make_unique<Subprocess>(
        Subprocess::Options { { (dir / "zoom").string(), "--record", "-d", "mic", "/dev/null" }, server.environment() });
    ASSERT_TRUE(Subprocess::waitUntil([&] { return poll() == std::set<std::string> { "Zoom" }; }, 5s));
    // Times are passed in, so the detector's delay needs no real waiting. The call is first seen
    // at 1 s and gives no event yet; still there at 4 s, it does.
    EXPECT_TRUE(detector.update(poll(), std::nullopt, t0 + 1s).empty());
    EXPECT_EQ(detector.update(poll(), std::nullopt, t0 + 4s),
              (std::vector<CallDetector::Event> { { CallDetector::Event::Kind::askToRecord, "Zoom" } }));

    child.reset();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return poll().empty(); }, 5s));
    // Leaving is delayed in the same way: gone at 6 s gives nothing, still gone at 9 s withdraws
    // the question.
    EXPECT_TRUE(detector.update(poll(), std::nullopt, t0 + 6s).empty());
    EXPECT_EQ(detector.update(poll(), std::nullopt, t0 + 9s),
              (std::vector<CallDetector::Event> { { CallDetector::Event::Kind::withdrawAskToRecord, {} } }));
}
