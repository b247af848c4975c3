// A meeting on a private audio server, end to end through the live transcript: two
// espeak-ng voices play on the default output ("them"), one voice speaks into the
// microphone ("you") together with a quieter, delayed copy of the output, as speakers
// leaking into the room would. The real streaming voice-activity model, whisper-tiny and
// the diarizer of the small test speaker model run the live pipeline.
#include "Engine/Audio/AudioRecorder.h"
#include "Engine/Audio/SystemAudioTap.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/Sortformer/NemoArchive.h"
#include "Engine/Speech/Sortformer/SortformerLiveDiarizer.h"
#include "Meetings/Controller/MeetingController.h"
#include "Platform/Pulse/PulseConnection.h"
#include "Storage/AppDatabase.h"
#include "tests/support/PulseServer.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;

namespace {

constexpr std::size_t rate = 16000;

//! `samples` placed at `seconds` into `track` (grown as needed), scaled by `gain`.
void mixIn(std::vector<float>& track, const std::vector<float>& samples, double seconds, float gain = 1.0F)
{
    const auto at = std::size_t(seconds * rate);
    if (track.size() < at + samples.size()) {
        track.resize(at + samples.size(), 0.0F);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        track[at + i] += gain * samples[i];
    }
}

double seconds(const std::vector<float>& samples)
{
    return double(samples.size()) / rate;
}

struct LiveTranscriptService : ::testing::Test {
    asio::io_context io;
    PulseServer server;
    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>(server.address());
    TempDir dir;
    MeetingStore store { AppDatabase::inMemory() };
    std::shared_ptr<SileroVoiceActivity> vad = installedSilero(dir / "vad");
    std::shared_ptr<WhisperModel> whisper = sharedTinyWhisper();
    std::shared_ptr<const SortformerModel> speakers = [this] {
        NemoArchive::unpack(CORVANE_SOURCE_DIR "/tests/Engine/Speech/Sortformer/fixtures/sortformer-tiny.nemo",
                            dir / "sortformer");
        return SortformerModel::load(dir / "sortformer");
    }();
    std::vector<std::int64_t> handedOn;
    std::atomic<int> transcriptions { 0 };
    std::shared_ptr<MeetingController> controller;

    void SetUp() override
    {
        MeetingDependencies deps {
            store,
            MeetingFiles(dir / "Meetings"),
            [] {},
            // An English-only setting keeps whisper-tiny from guessing the language per phrase.
            [this](std::vector<float> samples) {
                transcriptions += 1;
                return whisper->transcribe(std::move(samples), Language { "en" });
            },
            [](const std::string& text) { return text; },
            [this] { return std::shared_ptr<AudioStreaming>(std::make_shared<AudioRecorder>(connection, "mic")); },
            [this] { return std::shared_ptr<AudioStreaming>(std::make_shared<SystemAudioTap>(connection)); },
            [this](std::int64_t id) -> asio::awaitable<void> {
                handedOn.push_back(id);
                co_return;
            },
            [] { return true; },
            [] {},
            [] { return std::optional<std::int64_t>(); },
            [](Date) { return std::optional<CalendarEvent>(); },
            [] { return std::chrono::system_clock::now(); },
            [] { return StreamClock::hostTimeNow(); },
            std::chrono::seconds(900),
            realSleeper(),
            vad,
            [this]() -> asio::awaitable<std::shared_ptr<LiveDiarizing>> {
                co_return std::make_shared<SortformerLiveDiarizer>(speakers);
            },
        };
        controller = std::make_shared<MeetingController>(io.get_executor(), std::move(deps));
    }
    void TearDown() override
    {
        run([this] { return controller->stop(MeetingStopReason::quit); }, 60s);
        controller.reset();
        drain(io, 200ms);
    }
    void run(std::function<asio::awaitable<void>()> work, std::chrono::milliseconds limit)
    {
        auto outcome = runAwaitable<bool>(
            io,
            [work]() -> asio::awaitable<bool> {
                co_await work();
                co_return true;
            },
            limit);
        ASSERT_TRUE(outcome.done);
    }
    //! Writes the microphone's pipe in real time (48 kHz), 100 ms at a time.
    void feedMic(const std::vector<float>& at16k)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t at = 0, step = 0; at < at16k.size(); at += 1600, ++step) {
            std::vector<float> at48k;
            for (std::size_t i = at; i < std::min(at + 1600, at16k.size()); ++i) {
                at48k.insert(at48k.end(), 3, at16k[i]);
            }
            server.write("mic", at48k);
            std::this_thread::sleep_until(begin + step * 100ms + 100ms);
        }
    }
};

} // namespace

TEST_F(LiveTranscriptService, LinesAppearWithTheirLanesAndSpeakersAndTheEchoedMicrophoneLinesAreRemoved)
{
    const auto first = speak("Let us go through the budget for the next quarter before anything else.", "en");
    const auto second = speak("The numbers look fine but the travel costs went up again this month.", "en+f3");
    const auto mine = speak("I will send everyone the summary after lunch today.", "en-us");
    std::vector<float> them;
    mixIn(them, first, 0.5);
    const double secondAt = 0.5 + seconds(first) + 2.0;
    mixIn(them, second, secondAt);
    std::vector<float> mic;
    mixIn(mic, them, 0.15, 0.4F); // the output, heard again in the room
    const double mineAt = secondAt + seconds(second) + 2.0;
    mixIn(mic, mine, mineAt);
    mic.resize(mic.size() + 2 * rate, 0.0F);
    const auto themFile = dir / "them.wav";
    writeWav(them, themFile, 16000);

    run([this] { return controller->start(); }, 30s);
    ASSERT_EQ(controller->state().kind, MeetingController::State::Case::recording);
    const auto id = controller->state().meetingID;
    Subprocess player({ { "paplay", "-d", "speakers", themFile.string() }, server.environment() });
    std::atomic<bool> fed { false };
    std::thread speaker([&] {
        feedMic(mic);
        fed = true;
    });
    // Lines come while the meeting records.
    const bool liveLines = runUntil(io, [&] { return fed.load() && !store.segments(id).empty(); }, 120s);
    speaker.join();
    player.wait(10s);
    ASSERT_TRUE(liveLines);

    run([this] { return controller->stop(MeetingStopReason::user); }, 120s);
    EXPECT_EQ(store.meeting(id)->status, MeetingRecord::Status::finishing);
    EXPECT_EQ(handedOn, std::vector<std::int64_t> { id });

    const auto lines = store.segments(id);
    std::vector<MeetingSegmentRecord> you;
    std::vector<MeetingSegmentRecord> call;
    for (const auto& line : lines) {
        EXPECT_FALSE(line.isFinal);
        EXPECT_LT(line.start, line.end);
        (line.source == Source::you ? you : call).push_back(line);
    }
    auto describe = [&] {
        std::string all;
        for (const auto& line : lines) {
            all += (line.source == Source::you ? "you " : "them ") + std::to_string(line.start) + "-"
                + std::to_string(line.end) + " [" + (line.speaker ? std::to_string(*line.speaker) : "-") + "] "
                + line.text + "\n";
        }
        return all;
    };
    // Both call sentences are there; the room heard only the user's own sentence.
    ASSERT_GE(call.size(), 2U) << describe();
    ASSERT_EQ(you.size(), 1U) << describe();
    EXPECT_GT(you[0].start, mineAt - 1.0) << describe();
    EXPECT_NE(you[0].text.find("lunch"), std::string::npos) << describe();
    // The two echoes were heard and transcribed, and kept out of the transcript.
    EXPECT_GE(transcriptions.load(), int(lines.size()) + 2) << describe();
    EXPECT_EQ(you[0].speaker, std::nullopt);
    // The test speaker model has random weights: which speaker it hears is noise, so only
    // the form is checked: a meeting's speaker numbers count from 1, one per slot of the
    // model (four) at most, and a "them" line carries one only when a turn covers it.
    for (const auto& line : call) {
        if (line.speaker) {
            EXPECT_GE(*line.speaker, 1) << describe();
            EXPECT_LE(*line.speaker, 4) << describe();
        }
    }
}
