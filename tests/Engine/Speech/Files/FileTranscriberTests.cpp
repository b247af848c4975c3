/*
 * Checks the logic of FileTranscriber with scripted parts in place of models and decoder, so that
 * segment bounds, texts and word times are exact. Harness wires a detector with fixed ranges, a
 * recogniser that plays back prepared answers and a decoder that returns zeros. The tests set the
 * script first, then run a transcription and compare its result with the buffer sizes and progress
 * values recorded on the way. Ranges count samples at 16 kHz, whereas cuts and timed texts are in
 * seconds.
 */
#include "Base/Task.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Files/FileTranscriber.h"
#include "Engine/Speech/Files/FileTranscriptionError.h"
#include "tests/support/SyncAwait.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

//! A detector that reports fixed segments.
class FixedSegments : public VoiceActivityDetecting {
public:
    explicit FixedSegments(std::vector<SampleRange> ranges) : ranges_(std::move(ranges)) {}
    // Both detector methods ignore the samples and give the same ranges, so a test gets its
    // segments whichever one the transcriber calls.
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float>) override { co_return ranges_; }
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float>) override { co_return ranges_; }

private:
    std::vector<SampleRange> ranges_;
};

//! A recogniser that answers each call with the next scripted text (or timed words) and
//! remembers the buffer sizes it was given.
class ScriptedModel : public SpeechModel {
public:
    std::vector<std::string> texts;
    std::vector<std::vector<TimedText>> timed;
    std::vector<std::size_t> sizes;
    // Runs after the buffer size is recorded and before the recogniser suspends, which lets a test
    // act in the middle of a recognition.
    std::function<void()> onCall;

    std::string modelName() const override { return "scripted"; }
    asio::awaitable<std::string> transcribe(std::vector<float> samples, std::optional<Language>) override
    {
        sizes.push_back(samples.size());
        if (onCall) onCall();
        // Like a real recogniser, suspend while working.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // Answers are used up from the front, one per call; once the script has run out, further
        // calls get an empty text instead of failing.
        auto text = texts.empty() ? std::string() : texts.front();
        if (!texts.empty()) texts.erase(texts.begin());
        co_return text;
    }
    // Plays back its own script but records into the same sizes list as transcribe. Unlike
    // transcribe, it neither calls onCall nor suspends.
    asio::awaitable<std::vector<TimedText>> transcribeTimed(std::vector<float> samples, std::optional<Language>) override
    {
        sizes.push_back(samples.size());
        auto words = timed.empty() ? std::vector<TimedText> {} : timed.front();
        if (!timed.empty()) timed.erase(timed.begin());
        co_return words;
    }
};

struct Harness {
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    int modelRequests = 0;
    std::vector<double> progress;
    // 480,000 samples at 16 kHz are 30 s, the duration expected in the transcript.
    std::size_t decodedSamples = 480000;

    // The callbacks capture this, so the Harness must outlive the returned transcriber and must
    // not move. They read model and decodedSamples when they run, so changes made after this call
    // still count.
    FileTranscriber transcriber(std::vector<SampleRange> ranges)
    {
        return FileTranscriber(
            std::make_shared<FixedSegments>(std::move(ranges)),
            [this](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
                ++modelRequests;
                co_return model;
            },
            [this](std::filesystem::path) -> asio::awaitable<std::vector<float>> {
                co_return std::vector<float>(decodedSamples);
            });
    }
    FileTranscriber::Progress reporter()
    {
        return [this](double fraction) { progress.push_back(fraction); };
    }
};

} // namespace

TEST(FileTranscriber, NoSegmentLongEnoughIsNoSpeechWithoutAskingForAModel)
{
    // The shortest segment that is recognised has 4,800 samples, 0.3 s at 16 kHz. The first range
    // here misses that by one sample and the second has 2,000.
    for (auto ranges : { std::vector<SampleRange> {}, std::vector<SampleRange> { { 0, 4799 }, { 10000, 12000 } } }) {
        Harness h;
        auto transcriber = h.transcriber(ranges);
        try {
            test::syncAwait(transcriber.transcribe("file.wav", std::nullopt, h.reporter()));
            FAIL() << "expected noSpeech";
        } catch (const FileTranscriptionError& e) {
            EXPECT_EQ(e.kind(), FileTranscriptionError::Kind::noSpeech);
        }
        EXPECT_EQ(h.modelRequests, 0);
        // Skipped segments do advance the progress when another one is long enough, but with none
        // to recognise the call fails before its first report.
        EXPECT_TRUE(h.progress.empty());
    }
}

TEST(FileTranscriber, RecognisesEachLongSegmentAndCountsShortOnesInTheProgress)
{
    // GIVEN three segments of which the second (4,799 samples) is too short, the third exactly 4,800.
    Harness h;
    // The stray blanks and the newline must be trimmed before the texts are joined with a single
    // space.
    h.model->texts = { "  Hello there.\n", "How are you? " };
    auto transcriber = h.transcriber({ { 0, 16000 }, { 20000, 24799 }, { 30000, 34800 } });
    auto transcript = test::syncAwait(transcriber.transcribe("file.wav", Language { "ja" }, h.reporter()));
    EXPECT_EQ(transcript, (FileTranscript { "Hello there. How are you?", 30.0, "scripted" }));
    // 34,800 - 30,000 gives 4,800, which is just long enough; the 4,799 samples of the second
    // range never reach the recogniser.
    EXPECT_EQ(h.model->sizes, (std::vector<std::size_t> { 16000, 4800 }));
    EXPECT_EQ(h.progress, (std::vector<double> { 1.0 / 3.0, 2.0 / 3.0, 1.0 }));
    EXPECT_EQ(h.modelRequests, 1);
}

TEST(FileTranscriber, BlankTextsGiveNoPiecesAndAFileOfThemHasNoSpeech)
{
    Harness h;
    h.model->texts = { "   ", "\n" };
    auto transcriber = h.transcriber({ { 0, 16000 }, { 20000, 40000 } });
    EXPECT_THROW(test::syncAwait(transcriber.transcribe("file.wav", std::nullopt, h.reporter())), FileTranscriptionError);
    // Both segments were recognised and reported before the missing text became an error.
    EXPECT_EQ(h.progress.size(), 2u);
    h.model->texts = { "   " };
    // The overload for samples returns an empty list where the one for files throws. The single
    // scripted text serves the first segment, and the second gets the empty answer of a finished
    // script.
    auto pieces = test::syncAwait(transcriber.transcribe(std::vector<float>(48000), {}, std::nullopt, {}));
    EXPECT_TRUE(pieces.empty());
}

TEST(FileTranscriber, SamplesWithCutsSplitTheTimedWordsOfTheirSegment)
{
    // GIVEN a 10 s segment at 20 s with a cut at 25 s (and cuts on segment edges that split nothing).
    Harness h;
    // Word times count from the start of the segment, 320,000 / 16,000 = 20 s. "two" ends at 25.0,
    // right on the cut, and stays in the earlier piece; "three" runs from 24.9 to 25.1 and goes to
    // the later one.
    h.model->timed = { { { 0.5, 1.5, "one" }, { 4.8, 5.0, "two" }, { 4.9, 5.1, "three" }, { 8.5, 9.5, "four" } } };
    // The second segment, 31.25 to 32.5 s, has no cut strictly inside, so it takes the plain text
    // and needs no timed words.
    h.model->texts = { "plain" };
    auto transcriber = h.transcriber({ { 320000, 480000 }, { 500000, 520000 } });
    auto pieces = test::syncAwait(
        transcriber.transcribe(std::vector<float>(540000), { 20.0, 25.0, 31.25, 32.5 }, std::nullopt, {}));
    EXPECT_EQ(pieces, (std::vector<TimedText> { { 20.0, 25.0, "one two" }, { 25.0, 30.0, "three four" },
                                                { 31.25, 32.5, "plain" } }));
}

TEST(FileTranscriber, SplitTilesTheSegmentAlongTheCuts)
{
    // words are relative to the start of the segment, while cuts and expected are on the time line
    // of the whole recording.
    struct Case {
        const char* name;
        std::vector<TimedText> words;
        std::vector<double> cuts;
        std::vector<TimedText> expected;
    };
    // With the segment at 20 to 30 s, "early" falls at 17 to 19 s and "late" at 32 to 34 s, yet
    // neither is lost. In the last case the blank entry still counts as a word: "x" gets the piece
    // from 25 s, not the whole segment as a lone word would.
    const std::vector<Case> cases {
        { "one word ignores the cuts", { { 1, 2, "solo" } }, { 25.0 }, { { 20, 30, "solo" } } },
        { "words outside the bounds go to the first and last pieces",
          { { -3, -1, "early" }, { 12, 14, "late" } }, { 25.0 }, { { 20, 25, "early" }, { 25, 30, "late" } } },
        { "an empty interval gives no piece",
          { { 0, 1, "a" }, { 1, 2, "b" } }, { 25.0, 27.0 }, { { 20, 25, "a b" } } },
        { "blank words are trimmed away",
          { { 0, 1, " " }, { 6, 7, "x" } }, { 25.0 }, { { 25, 30, "x" } } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTranscriber::split(c.words, c.cuts, 20.0, 30.0), c.expected) << c.name;
    }
}

TEST(FileTranscriber, FailuresPassThroughUnchanged)
{
    Harness h;
    FileTranscriber notReady(
        std::make_shared<FixedSegments>(std::vector<SampleRange> { { 0, 16000 } }),
        [](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
            throw ModelNotReady(ModelID::whisper);
            // Never reached, but a co_return makes the lambda a coroutine, so the exception
            // surfaces when the result is awaited and not at the call.
            co_return nullptr;
        },
        [](std::filesystem::path) -> asio::awaitable<std::vector<float>> { co_return std::vector<float>(16000); });
    EXPECT_THROW(test::syncAwait(notReady.transcribe("f.wav", Language { "ja" }, {})), ModelNotReady);

    // Decoding fails first, so neither the empty segment list nor the null model comes into play.
    FileTranscriber undecodable(
        std::make_shared<FixedSegments>(std::vector<SampleRange> {}),
        [](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> { co_return nullptr; },
        [](std::filesystem::path) -> asio::awaitable<std::vector<float>> {
            throw std::runtime_error("not a media file");
            co_return std::vector<float> {};
        });
    EXPECT_THROW(test::syncAwait(undecodable.transcribe("f.txt", std::nullopt, {})), std::runtime_error);
}

TEST(FileTranscriber, CancellingStopsBeforeTheNextSegment)
{
    Harness h;
    h.model->texts = { "a", "b", "c" };
    auto transcriber = h.transcriber({ { 0, 16000 }, { 20000, 36000 }, { 40000, 56000 } });
    asio::io_context io;
    // Declared ahead of the spawn so that onCall can capture it; the handle is assigned before io
    // is run below.
    TaskHandle task;
    std::exception_ptr outcome;
    bool finished = false;
    h.model->onCall = [&] { task.cancel(); }; // cancelled while the first segment is recognised
    task = spawnTask(
        io.get_executor(),
        [&]() -> asio::awaitable<void> {
            auto operation = transcriber.transcribe("f.wav", std::nullopt, h.reporter());
            co_await std::move(operation);
        },
        [&](std::exception_ptr error) {
            outcome = error;
            finished = true;
        });
    ASSERT_TRUE(test::runUntil(io, [&] { return finished; }));
    EXPECT_TRUE(isCancellation(outcome));
    EXPECT_EQ(h.model->sizes.size(), 1u) << "the running recognition finishes, no further one starts";
    // The first segment still reports its third of the progress although the cancellation came
    // during its recognition.
    EXPECT_EQ(h.progress, (std::vector<double> { 1.0 / 3.0 }));
}
