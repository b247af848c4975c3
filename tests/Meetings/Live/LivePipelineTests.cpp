#include "Base/SharedResult.h"
#include "Meetings/Live/LivePipeline.h"
#include "Storage/AppDatabase.h"
#include "Storage/Sqlite/Connection.h"
#include "Storage/Sqlite/DatabaseWriter.h"
#include "tests/support/AwaitResult.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;

namespace {

constexpr std::int64_t block = StreamingVoiceActivity::blockSize;

//! Every sample of a lane's blocks carries the lane's mark, so that the one detector both
//! lanes share can tell them apart.
float mark(Source source)
{
    return source == Source::you ? 0.25F : 0.5F;
}

//! TEST DOUBLE for the streaming detector: the edge scripted for the n-th block of a lane,
//! or a failure scripted once for it (the lane's state then stays at n for the next block).
class ScriptedDetector final : public StreamingVoiceActivity {
public:
    using Key = std::pair<float, std::int64_t>; //!< the lane's mark, the block's index

    void script(Source source, std::int64_t index, SpeechEdge edge)
    {
        std::lock_guard guard(lock_);
        edges_[{ mark(source), index }] = edge;
    }
    void failAt(Source source, std::int64_t index)
    {
        std::lock_guard guard(lock_);
        failing_.insert({ mark(source), index });
    }

    asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
    process(std::vector<float> samples, VoiceActivityStream stream) override
    {
        std::optional<SpeechEdge> edge;
        {
            std::lock_guard guard(lock_);
            const Key key { samples.at(0), stream.blocksProcessed };
            if (failing_.erase(key) != 0) {
                throw std::runtime_error("detector broke");
            }
            if (const auto found = edges_.find(key); found != edges_.end()) {
                edge = found->second;
            }
        }
        stream.blocksProcessed += 1;
        stream.state = stream.state.value_or(VoiceActivityStreamState {});
        co_return std::pair { stream, edge };
    }

private:
    std::mutex lock_;
    std::map<Key, SpeechEdge> edges_;
    std::set<Key> failing_;
};

//! TEST DOUBLE for the live diarizer: answers each feed and the finish as the test says
//! (each feed's spans are new ones, as the diarizer's are).
class ScriptedDiarizer final : public LiveDiarizing {
public:
    std::function<DiarizationUpdate()> onFeed = [] { return DiarizationUpdate {}; };
    std::function<std::vector<SpeakerSpan>()> onFinish = [] { return std::vector<SpeakerSpan> {}; };
    int finishes = 0;

    DiarizationUpdate feed(std::span<const float>) override { return onFeed(); }
    std::vector<SpeakerSpan> finish() override
    {
        finishes += 1;
        return onFinish();
    }
};

//! A pipeline on a real in-memory store, with fakes only in its dependency bundle.
struct LivePipelineUnit : ::testing::Test {
    MeetingStore store { AppDatabase::inMemory() };
    std::int64_t meetingID = *store.create("Sync", std::chrono::system_clock::now(), true, {}).id;
    std::shared_ptr<ScriptedDetector> vad = std::make_shared<ScriptedDetector>();
    std::shared_ptr<ScriptedDiarizer> diarizer;
    std::function<std::string(const std::string&)> vocabulary = [](const std::string& text) { return text; };
    std::shared_ptr<SharedResult<bool>> gate; //!< when set, transcriptions wait for it

    std::mutex lock;
    std::deque<std::string> texts; //!< the transcripts of the next phrases, in order
    std::vector<std::size_t> transcribed; //!< sample counts of the phrases transcribed
    std::vector<Source> spoke;
    std::map<Source, std::int64_t> blocksFed;
    std::shared_ptr<LivePipeline> pipeline;

    void make(std::optional<std::int64_t> id = std::nullopt)
    {
        LivePipelineDependencies deps {
            vad,
            [this](std::vector<float> samples) -> asio::awaitable<std::string> {
                if (auto waiting = gate) {
                    co_await waiting->wait();
                }
                std::lock_guard guard(lock);
                transcribed.push_back(samples.size());
                auto text = texts.empty() ? std::string("words") : texts.front();
                if (!texts.empty()) {
                    texts.pop_front();
                }
                if (text == "!fail") {
                    throw std::runtime_error("model gone");
                }
                co_return text;
            },
            [this](const std::string& text) { return vocabulary(text); },
            diarizer,
            store,
        };
        pipeline = std::make_shared<LivePipeline>(id.value_or(meetingID), std::move(deps), [this](Source source) {
            std::lock_guard guard(lock);
            spoke.push_back(source);
        });
    }

    void feed(Source source, std::vector<float> samples) { awaitResult(pipeline->feed(std::move(samples), source)); }
    //! `count` blocks of the lane, one chunk each.
    void feedBlocks(Source source, std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i) {
            feed(source, std::vector<float>(std::size_t(block), mark(source)));
            blocksFed[source] += 1;
        }
    }
    //! A phrase of `length` samples starting at the lane's next block, fed with its edges.
    //! Returns its first sample.
    std::int64_t phrase(Source source, std::int64_t length)
    {
        const auto first = blocksFed[source];
        const auto from = first * block;
        const auto to = from + length;
        const auto last = std::max(first + 1, (to + block - 1) / block - 1);
        vad->script(source, first, SpeechEdge::start(from + LivePipeline::padSamples));
        vad->script(source, last, SpeechEdge::end(to));
        feedBlocks(source, last - first + 1);
        return from;
    }
    std::size_t transcriptions()
    {
        std::lock_guard guard(lock);
        return transcribed.size();
    }
    //! Waits until `count` phrases were transcribed and their lines handled.
    void settle(std::size_t count)
    {
        ASSERT_TRUE(Subprocess::waitUntil([&] { return transcriptions() >= count; }, 5s));
        // The strand runs this after the consumer's step that transcribed the last phrase.
        feed(Source::you, {});
    }
    std::vector<MeetingSegmentRecord> lines() { return store.segments(meetingID); }
};

} // namespace

TEST_F(LivePipelineUnit, TranscribesPhrasesFrom4800SamplesAndStoresTheTrimmedVocabularyText)
{
    struct Case {
        std::int64_t length;
        std::size_t transcribed;
    };
    for (const auto c : { Case { 4799, 0 }, Case { 4800, 1 }, Case { 40000, 1 } }) {
        SCOPED_TRACE(c.length);
        TearDown();
        store = MeetingStore(AppDatabase::inMemory());
        meetingID = *store.create("Sync", std::chrono::system_clock::now(), true, {}).id;
        vad = std::make_shared<ScriptedDetector>();
        blocksFed.clear();
        transcribed.clear();
        texts = { "  Ship it on Corvain \n" };
        vocabulary = [](const std::string& text) {
            auto out = text;
            out.replace(out.find("Corvain"), 7, "Corvane");
            return out;
        };
        make();
        feedBlocks(Source::you, 2);
        const auto from = phrase(Source::you, c.length);
        awaitResult(pipeline->finish());
        ASSERT_EQ(transcribed.size(), c.transcribed);
        if (c.transcribed == 0) {
            EXPECT_TRUE(lines().empty());
            continue;
        }
        EXPECT_EQ(transcribed[0], std::size_t(c.length));
        const auto stored = lines();
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(stored[0].text, "Ship it on Corvane");
        EXPECT_EQ(stored[0].source, Source::you);
        EXPECT_EQ(stored[0].speaker, std::nullopt);
        EXPECT_DOUBLE_EQ(stored[0].start, double(from) / 16000);
        EXPECT_DOUBLE_EQ(stored[0].end, double(from + c.length) / 16000);
        EXPECT_FALSE(stored[0].isFinal);
    }
}

TEST_F(LivePipelineUnit, ATextEmptyAfterTheVocabularyAndTrimmingSavesNothing)
{
    texts = { "um", "fine" };
    vocabulary = [](const std::string& text) { return text == "um" ? std::string(" \n\t") : text; };
    make();
    phrase(Source::you, 8000);
    phrase(Source::you, 8000);
    awaitResult(pipeline->finish());
    EXPECT_EQ(transcribed.size(), 2U);
    const auto stored = lines();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].text, "fine");
}

TEST_F(LivePipelineUnit, AHeldThemLineIsSavedWithItsSpeakerOnceItIsFinalAndCovered)
{
    diarizer = std::make_shared<ScriptedDiarizer>();
    make();
    phrase(Source::them, 16000); // 0 - 1 s
    settle(1);
    EXPECT_TRUE(lines().empty());

    // A turn of diarizer speaker 7 over the whole line, but final only up to 0.5 s: held.
    diarizer->onFeed = [] { return DiarizationUpdate { { { 7, 0.0, 1.2 } }, 0.5 }; };
    feed(Source::them, std::vector<float>(1600, 0.0F));
    EXPECT_TRUE(lines().empty());
    // Final up to the line's end: saved with the meeting's first speaker number.
    diarizer->onFeed = [] { return DiarizationUpdate { {}, 1.0 }; };
    feed(Source::them, std::vector<float>(1600, 0.0F));
    const auto stored = lines();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].source, Source::them);
    EXPECT_EQ(stored[0].speaker, 1);
}

TEST_F(LivePipelineUnit, AHeldLineWithoutASpeakerIsSavedAfter48000MoreSystemSamplesNotBefore)
{
    for (const std::int64_t more : { 47'999, 48'000 }) {
        SCOPED_TRACE(more);
        TearDown();
        store = MeetingStore(AppDatabase::inMemory());
        meetingID = *store.create("Sync", std::chrono::system_clock::now(), true, {}).id;
        vad = std::make_shared<ScriptedDetector>();
        blocksFed.clear();
        transcribed.clear();
        // Final far ahead, but the only turn covers 0.4 of the line: no speaker.
        diarizer = std::make_shared<ScriptedDiarizer>();
        diarizer->onFeed = [sent = false]() mutable {
            auto spans = sent ? std::vector<SpeakerSpan> {} : std::vector<SpeakerSpan> { { 3, 0.0, 0.4 } };
            sent = true;
            return DiarizationUpdate { spans, 100.0 };
        };
        make();
        phrase(Source::them, 16000);
        settle(1);
        ASSERT_TRUE(lines().empty());
        feed(Source::them, std::vector<float>(std::size_t(more - 1), 0.0F));
        feed(Source::them, std::vector<float>(1, 0.0F));
        const auto stored = lines();
        if (more < LivePipeline::holdSamples) {
            EXPECT_TRUE(stored.empty());
            continue;
        }
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(stored[0].speaker, std::nullopt);
    }
}

TEST_F(LivePipelineUnit, WithoutADiarizerThemLinesAreSavedAtOnceWithoutASpeaker)
{
    make();
    phrase(Source::them, 16000);
    settle(1);
    const auto stored = lines();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].source, Source::them);
    EXPECT_EQ(stored[0].speaker, std::nullopt);
    awaitResult(pipeline->finish());
    EXPECT_EQ(lines().size(), 1U);
}

TEST_F(LivePipelineUnit, EchoedMicrophoneLinesAreNeverStoredOrDeletedOnceTheirThemLineArrives)
{
    make();
    // "them" first, then its echo on the microphone at the same time: never stored.
    texts = { "let us look at the numbers", "let us look at the numbers" };
    phrase(Source::them, 16000);
    settle(1);
    phrase(Source::you, 16000);
    settle(2);
    ASSERT_EQ(lines().size(), 1U);

    // The microphone first (one echo, one line of the user's own), then "them": the echo goes.
    texts = { "the budget is fine for now", "I disagree with all of that", "the budget is fine for now" };
    phrase(Source::you, 16000); // block 4 on: 1.024 - 2.024 s
    settle(3);
    phrase(Source::you, 16000); // block 8 on
    settle(4);
    const auto beforeThem = lines();
    ASSERT_EQ(beforeThem.size(), 3U);
    phrase(Source::them, 16000); // block 4 on, as the first microphone line
    settle(5);
    awaitResult(pipeline->finish());
    std::vector<std::pair<Source, std::string>> kept;
    for (const auto& line : lines()) {
        kept.emplace_back(line.source, line.text);
    }
    EXPECT_EQ(kept, (std::vector<std::pair<Source, std::string>> {
                        { Source::them, "let us look at the numbers" },
                        { Source::them, "the budget is fine for now" },
                        { Source::you, "I disagree with all of that" },
                    }));
}

TEST_F(LivePipelineUnit, FinishTranscribesTheOpenPhraseAndReleasesHeldLinesWithTheFinalTurns)
{
    diarizer = std::make_shared<ScriptedDiarizer>();
    diarizer->onFinish = [] { return std::vector<SpeakerSpan> { { 4, 0.0, 1.0 }, { 9, 1.0, 30.0 } }; };
    texts = { "budget review next week", "sounds good to me" };
    make();
    phrase(Source::them, 16000);
    // A start with no end yet: the open phrase is flushed by finish.
    vad->script(Source::you, 0, SpeechEdge::start(LivePipeline::padSamples));
    feedBlocks(Source::you, 3);
    awaitResult(pipeline->finish());
    EXPECT_EQ(diarizer->finishes, 1);
    std::vector<std::pair<Source, std::optional<std::int64_t>>> stored;
    for (const auto& line : lines()) {
        stored.emplace_back(line.source, line.speaker);
    }
    // Both begin at 0 s: the microphone's line was stored first, the held one at the end.
    EXPECT_EQ(stored, (std::vector<std::pair<Source, std::optional<std::int64_t>>> {
                          { Source::you, std::nullopt },
                          { Source::them, 1 },
                      }));
    EXPECT_EQ(transcribed.back(), std::size_t(3 * block));
    EXPECT_TRUE(pipeline->finished());
}

TEST_F(LivePipelineUnit, FinishWithNoPhraseTranscribesNothingAndStillEndsTheDiarizer)
{
    diarizer = std::make_shared<ScriptedDiarizer>();
    make();
    feedBlocks(Source::you, 2);
    feed(Source::them, std::vector<float>(1000, 0.0F)); // less than a block: never detected
    awaitResult(pipeline->finish(), 2s);
    EXPECT_TRUE(transcribed.empty());
    EXPECT_EQ(diarizer->finishes, 1);
    EXPECT_TRUE(lines().empty());
}

TEST_F(LivePipelineUnit, ReportsSpeechOncePerStartEdgeOfEachLane)
{
    make();
    vad->script(Source::you, 0, SpeechEdge::start(0));
    vad->script(Source::you, 1, SpeechEdge::end(4096));
    vad->script(Source::you, 3, SpeechEdge::start(12288));
    vad->script(Source::them, 1, SpeechEdge::start(4096));
    feedBlocks(Source::you, 4);
    feedBlocks(Source::them, 2);
    EXPECT_EQ(spoke, (std::vector<Source> { Source::you, Source::you, Source::them }));
}

TEST_F(LivePipelineUnit, FeedingNeverWaitsForTranscriptionAndLinesKeepTheirPhrasesOrder)
{
    gate = SharedResult<bool>::make();
    texts = { "one", "two", "three" };
    make();
    phrase(Source::you, 8000);
    phrase(Source::you, 8000);
    phrase(Source::you, 8000); // every feed returned with the first phrase still transcribing
    // The first may already be with the consumer; the others wait in the queue.
    EXPECT_GE(pipeline->largestBacklog(), 2);
    EXPECT_TRUE(lines().empty());
    gate->succeed(true);
    awaitResult(pipeline->finish());
    std::vector<std::string> stored;
    for (const auto& line : lines()) {
        stored.push_back(line.text);
    }
    EXPECT_EQ(stored, (std::vector<std::string> { "one", "two", "three" }));
    EXPECT_EQ(pipeline->backlog(), 0);
}

TEST_F(LivePipelineUnit, FailuresAreLoggedAndTheMeetingGoesOn)
{
    LogRecorder log;
    diarizer = std::make_shared<ScriptedDiarizer>();
    diarizer->onFeed = []() -> DiarizationUpdate { throw std::runtime_error("diarizer broke"); };
    diarizer->onFinish = []() -> std::vector<SpeakerSpan> { throw std::runtime_error("diarizer broke"); };
    texts = { "!fail", "second phrase", "them line", "after the detector failed" };
    make();
    phrase(Source::you, 4800); // fails to transcribe: dropped
    phrase(Source::you, 8000);
    phrase(Source::them, 16000); // held; every diarizer call fails
    settle(3);
    feed(Source::them, std::vector<float>(48'000, 0.0F)); // released without a speaker
    ASSERT_EQ(lines().size(), 2U);

    // The detector fails on a block: the lane keeps its state, so the next block is taken
    // as that same block and its start of speech still comes.
    const auto index = blocksFed[Source::you];
    vad->failAt(Source::you, index);
    vad->script(Source::you, index, SpeechEdge::start(index * block));
    const auto before = spoke.size();
    feedBlocks(Source::you, 1);
    EXPECT_EQ(spoke.size(), before);
    feedBlocks(Source::you, 2);
    EXPECT_EQ(spoke.size(), before + 1);
    awaitResult(pipeline->finish());

    EXPECT_EQ(log.count("Live VAD failed: "), 1U);
    EXPECT_EQ(log.count("Meeting phrase of 4800 samples failed to transcribe: "), 1U);
    EXPECT_GE(log.count("Live diarizer failed: "), 1U);
    EXPECT_EQ(log.count("Live diarizer finish failed: "), 1U);
    std::vector<std::string> stored;
    for (const auto& line : lines()) {
        stored.push_back(line.text);
    }
    EXPECT_EQ(stored, (std::vector<std::string> { "them line", "second phrase", "after the detector failed" }));

    // A line that can't be stored (its meeting is gone) is logged and lost.
    store.remove(meetingID);
    make();
    phrase(Source::you, 8000);
    awaitResult(pipeline->finish());
    EXPECT_EQ(log.count("Couldn't save a live meeting line: "), 1U);
}

TEST_F(LivePipelineUnit, AnEchoThatCannotBeDeletedStaysAndGoesWithTheNextThemLineThatEchoesIt)
{
    LogRecorder log;
    auto sql = [this](const std::string& script) {
        store.database()->writer().write([&](Connection& connection) {
            connection.executeScript(script);
            return true;
        });
    };
    texts = { "the budget is fine for now", "the budget is fine for now", "the budget is fine for now" };
    make();
    phrase(Source::you, 40000); // 0 - 2.5 s: both "them" lines below lie within it
    settle(1);
    sql("CREATE TRIGGER keep BEFORE DELETE ON meeting_segment BEGIN SELECT RAISE(ABORT, 'read only'); END");
    phrase(Source::them, 16000);
    settle(2);
    EXPECT_EQ(log.count("Couldn't delete an echoed meeting line: "), 1U);
    EXPECT_EQ(lines().size(), 2U);

    // Still known as a microphone line: the next "them" line that echoes it deletes it.
    sql("DROP TRIGGER keep");
    phrase(Source::them, 16000);
    settle(3);
    awaitResult(pipeline->finish());
    for (const auto& line : lines()) {
        EXPECT_EQ(line.source, Source::them);
    }
    EXPECT_EQ(lines().size(), 2U);
}
