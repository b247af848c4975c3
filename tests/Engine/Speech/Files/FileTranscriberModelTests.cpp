/*
 * Runs file transcription end to end on synthesised speech, silence and noise, with real models
 * behind it. Each test builds its audio, hands it to a FileTranscriber and checks the transcript,
 * the progress reports or the exception. Samples go from the decoder to the voice-activity model,
 * and a recogniser is requested once speech has been found, which is why several tests count model
 * requests. Wiring bundles this set-up; the models are shared between tests, while the request
 * count starts at zero in each Wiring.
 */
#include "Base/Task.h"
#include "Engine/Speech/Files/FileTranscriber.h"
#include "Engine/Speech/Files/FileTranscriptionError.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

using namespace corvane;

namespace {

//! The voice-activity model installed once for the whole program from the test file.
std::shared_ptr<SileroVoiceActivity> sharedVoiceActivity()
{
    // Both statics are built on the first call and destroyed in reverse order, so the folder
    // outlives this reference to the model installed in it.
    static test::TempDir dir;
    static const auto model = test::installedSilero(dir / "vad");
    return model;
}

//! File transcription as the composition root wires it, with the real voice-activity model,
//! sox as the file decoder and whisper-tiny as the recogniser of every language (the
//! Parakeet recogniser is not part of this build).
struct Wiring {
    // Declared ahead of transcriber, whose recogniser callback increments it, so the counter
    // exists before that callback and outlives it.
    std::atomic<int> modelRequests { 0 };
    // The recogniser callback captures this, so a Wiring has to stay where it was constructed; the
    // atomic member already rules out copying or moving it.
    FileTranscriber transcriber {
        sharedVoiceActivity(),
        [this](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
            ++modelRequests;
            co_return test::sharedTinyWhisper();
        },
        [](std::filesystem::path file) -> asio::awaitable<std::vector<float>> {
            co_return test::decodeWithSox(file);
        }
    };
};

// Builds 600 s of 16 kHz audio from rounds of one short sentence and 118 s of silence. Five gaps
// alone give 590 s, so a sixth round starts only if the five sentences together last less than 10
// s; the modulo then begins again with the first line.
std::vector<float> tenMinutes()
{
    const std::vector<std::string> lines { "Please call Stella.", "Thank you very much.", "Good morning everyone.",
                                           "See you tomorrow.", "The meeting is over." };
    std::vector<float> samples;
    for (std::size_t i = 0; samples.size() < 16000u * 600; ++i) {
        auto speech = test::speak(lines[i % lines.size()], i % 2 ? "en+f3" : "en");
        samples.insert(samples.end(), speech.begin(), speech.end());
        auto gap = test::silence(118.0);
        samples.insert(samples.end(), gap.begin(), gap.end());
    }
    // Trims the overshoot of the last round to 9,600,000 samples, which the check for a duration
    // of 600.0 s relies on.
    samples.resize(16000u * 600);
    return samples;
}

} // namespace

TEST(FileTranscriberWithWhisper, TenMinuteFileReportsRisingProgressAndItsSpeech)
{
    test::TempDir dir;
    test::writeWav(tenMinutes(), dir / "long.wav");
    Wiring wiring;
    std::vector<double> progress;
    const auto transcript = test::syncAwait(wiring.transcriber.transcribe(
        dir / "long.wav", Language { "en" }, [&](double f) { progress.push_back(f); }));
    EXPECT_NEAR(transcript.duration, 600.0, 0.01);
    EXPECT_EQ(transcript.modelName, "openai_whisper-tiny");
    ASSERT_GE(progress.size(), 5u) << "one report per speech segment";
    // is_sorted accepts equal neighbours, so the adjacent_find check that follows is what rules
    // out a repeated value.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "strictly rising";
    EXPECT_EQ(progress.back(), 1.0);
    const auto heard = test::words(transcript.text);
    // One word from each of the last four lines, so speech from late in the file must have reached
    // the transcript as well.
    for (const char* word : { "thank", "morning", "tomorrow", "meeting" }) {
        EXPECT_NE(std::find(heard.begin(), heard.end(), word), heard.end()) << word << " in " << transcript.text;
    }
}

TEST(FileTranscriberWithWhisper, CancellingStopsWithinOneSecond)
{
    test::TempDir dir;
    test::writeWav(tenMinutes(), dir / "long.wav");
    Wiring wiring;
    test::sharedTinyWhisper(); // loaded before the clock starts
    asio::io_context io;
    std::atomic<bool> finished { false };
    std::exception_ptr outcome;
    // Declared before the spawn because the progress callback, which runs inside the task, cancels
    // through this handle.
    TaskHandle task;
    std::chrono::steady_clock::time_point cancelledAt, endedAt;
    std::atomic<int> reports { 0 };
    task = spawnTask(
        io.get_executor(),
        [&]() -> asio::awaitable<void> {
            FileTranscriber::Progress progress = [&](double) {
                // Cancelling on the first report alone takes cancelledAt once; a later report
                // would raise the count to 2 without moving the start of the measurement.
                if (++reports == 1) {
                    cancelledAt = std::chrono::steady_clock::now();
                    task.cancel(); // while the second segment is about to be recognised
                }
            };
            auto operation = wiring.transcriber.transcribe(dir / "long.wav", Language { "en" }, progress);
            co_await std::move(operation);
        },
        [&](std::exception_ptr error) {
            endedAt = std::chrono::steady_clock::now();
            outcome = error;
            // Set last, because the wait below ends on this flag and endedAt and outcome must be
            // filled in by then.
            finished = true;
        });
    ASSERT_TRUE(test::runUntil(io, [&] { return finished.load(); }, std::chrono::seconds(120)));
    test::drain(io);
    EXPECT_TRUE(isCancellation(outcome));
    EXPECT_EQ(reports.load(), 1);
    EXPECT_LT(std::chrono::duration<double>(endedAt - cancelledAt).count(), 1.0);
}

TEST(FileTranscriberWithWhisper, BadInputGivesTextOrNoSpeechWithoutACrash)
{
    test::TempDir dir;
    Wiring wiring;
    const std::string sentenceWords[] { "please", "call", "stella", "bring", "things", "store" };
    const auto sentence = test::speak("Please call Stella and ask her to bring these things with her from the store.");

    // 8 kHz: the decoder resamples; the words survive.
    test::writeWav(sentence, dir / "narrow.wav", 8000);
    auto text = test::syncAwait(wiring.transcriber.transcribe(dir / "narrow.wav", Language { "en" }, {})).text;
    auto heard = test::words(text);
    // One hit among the six words is enough; the exact transcript is not pinned down.
    EXPECT_TRUE(std::find_first_of(heard.begin(), heard.end(), std::begin(sentenceWords), std::end(sentenceWords)) !=
                heard.end())
        << text;

    // Clipped hard: still recognised as speech, no crash.
    auto clipped = sentence;
    // With a gain of 12, each sample beyond about 0.083 in magnitude saturates: 0.1 becomes 1.2
    // and is clamped to 1.0.
    for (auto& s : clipped) s = std::clamp(s * 12.0f, -1.0f, 1.0f);
    test::writeWav(clipped, dir / "clipped.wav");
    text = test::syncAwait(wiring.transcriber.transcribe(dir / "clipped.wav", Language { "en" }, {})).text;
    EXPECT_FALSE(text.empty());

    // Silent and empty files: noSpeech, and no model is asked for.
    test::writeWav(test::silence(20.0), dir / "silent.wav");
    EXPECT_THROW(test::syncAwait(wiring.transcriber.transcribe(dir / "silent.wav", std::nullopt, {})),
                 FileTranscriptionError);
    test::writeWav({}, dir / "empty.wav");
    EXPECT_THROW(test::syncAwait(wiring.transcriber.transcribe(dir / "empty.wav", std::nullopt, {})),
                 FileTranscriptionError);
    // The narrow and the clipped file account for one request each; the silent and the empty one
    // must add none.
    EXPECT_EQ(wiring.modelRequests.load(), 2);
}

TEST(FileTranscriberWithWhisper, MoreThanAnHourOfLowNoiseIsNoSpeech)
{
    // The shared pointer lets the decoder callback be copied without duplicating 65 minutes of
    // samples; each decode still returns a copy of its own.
    auto hour = std::make_shared<std::vector<float>>(test::noise(65 * 60.0, 0.004f));
    int requests = 0;
    FileTranscriber transcriber(
        sharedVoiceActivity(),
        [&](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
            ++requests;
            co_return test::sharedTinyWhisper();
        },
        [hour](std::filesystem::path) -> asio::awaitable<std::vector<float>> { co_return *hour; });
    // No such file exists or is needed, since the decoder callback ignores its path.
    EXPECT_THROW(test::syncAwait(transcriber.transcribe("hour.wav", std::nullopt, {})), FileTranscriptionError);
    EXPECT_EQ(requests, 0);
}
