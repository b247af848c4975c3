/*
 * Drives a DictationController from gesture to delivered text, with scripted fakes for the
 * recorder, voice detection, speech model, cleanup, inserter and history. The fixture passes the
 * fakes in as dependencies and keeps pointers to them, so a test scripts a fake, sends gestures
 * and then reads what was logged. The coroutines run on one io_context, pumped by settle or
 * waitFor, while dates and sleeps come from a manual clock. The usual order is to act, settle so
 * that the new timers are registered, advance the clock and wait for the next state.
 */
#include "Dictation/DictationController.h"

#include "Base/ManualClock.h"
#include "Engine/Models/ModelNotReady.h"
#include "tests/support/RunLoop.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Kind = DictationState::Kind;
using CardKind = DictationCard::Kind;

// Suspends once and continues from the executor's queue. This makes the fakes truly asynchronous,
// so other queued work can slip in between as it would with a real device.
asio::awaitable<void> yield()
{
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

//! A recorder that logs each operation when it runs and hands back `samples` at the stop.
class ScriptedRecorder final : public AudioRecording {
public:
    asio::awaitable<void> start(BandsCallback onBands, InterruptionCallback onInterruption) override
    {
        // Logged before the yield, so the log gives the order in which operations begin, including
        // a start that then fails.
        log.push_back("start");
        co_await yield();
        // Thrown after the yield, so the failure arrives when the controller already shows itself
        // as recording.
        if (failStart) {
            throw std::runtime_error("no microphone");
        }
        // Kept so that a test can send levels or an interruption as a device would. A failed start
        // leaves both empty.
        bands = std::move(onBands);
        interruption = std::move(onInterruption);
    }
    asio::awaitable<std::vector<float>> stop() override
    {
        log.push_back("stop");
        co_await yield();
        co_return samples;
    }
    asio::awaitable<void> cancel() override
    {
        log.push_back("cancel");
        co_await yield();
    }

    bool failStart = false;
    // Two seconds at 16 kHz, and with no zero sample all of it counts as speech.
    std::vector<float> samples = std::vector<float>(32000, 0.5f);
    std::vector<std::string> log;
    BandsCallback bands;
    InterruptionCallback interruption;
};

//! Speech wherever a sample is not zero, as one range.
class NonZeroVoiceActivity final : public VoiceActivityDetecting {
public:
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override
    {
        // These start values make silent or empty input fail the range check below. For 0, 0.5, 0,
        // 0.5 the result is 1 to 4: the end is exclusive and the zero in the middle is included.
        std::size_t first = samples.size();
        std::size_t last = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] != 0.0f) {
                first = std::min(first, i);
                last = i + 1;
            }
        }
        if (first >= last) {
            co_return std::vector<SampleRange> {};
        }
        co_return std::vector<SampleRange> { { first, last } };
    }
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override
    {
        co_return co_await detectSpeech(std::move(samples));
    }
};

class ScriptedSpeech final : public SpeechModel {
public:
    std::string modelName() const override { return "test-model"; }
    asio::awaitable<std::string> transcribe(std::vector<float> samples, std::optional<Language>) override
    {
        // Recorded before a hang or an error, so it shows each request that reached the model,
        // however it ended.
        heard.push_back(samples.size());
        // An empty sleeper means no wait. With the manual clock's sleeper the call stays open for
        // ten hours of clock time, longer than the transcription timeouts tested here.
        if (hang) {
            co_await hang(std::chrono::hours(10));
        }
        if (error) {
            std::rethrow_exception(error);
        }
        co_return text;
    }

    std::string text = "hello there";
    std::exception_ptr error;
    Sleeper hang;
    std::vector<std::size_t> heard;
};

class ScriptedCleanup final : public CleanupModel {
public:
    ScriptedCleanup(CleanupProvider provider, std::exception_ptr error) : provider_(provider), error_(error) {}
    CleanupProvider provider() const override { return provider_; }
    asio::awaitable<std::string> generate(GenerationRequest) override { co_return ""; }
    asio::awaitable<std::string> clean(std::string text) override
    {
        asked.push_back(text);
        if (error_) {
            std::rethrow_exception(error_);
        }
        // The added full stop lets a test tell cleaned text from the raw transcript.
        co_return text + ".";
    }
    std::vector<std::string> asked;

private:
    CleanupProvider provider_;
    std::exception_ptr error_;
};

struct Insertion {
    std::string text;
    bool copyOnly = false;
    double duration = 0;
};

// Logs each request and chooses the outcome from its arguments. The copy-only setting is looked at
// first, so it also decides for long recordings; otherwise 300 s or more is copied as a long
// recording and anything shorter is pasted.
class RecordingInserter final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool, double duration) override
    {
        insertions.push_back({ text, copyOnly, duration });
        co_await yield();
        if (copyOnly) {
            co_return InsertOutcome::copied(CopyReason::setting);
        }
        if (duration >= 300) {
            co_return InsertOutcome::copied(CopyReason::longRecording);
        }
        co_return InsertOutcome::pasted();
    }
    std::vector<Insertion> insertions;
};

class MemoryHistory final : public HistorySaving {
public:
    asio::awaitable<void> save(DictationRecord record) override
    {
        // A failing save stores nothing, so the records are just the saves that succeeded.
        if (failSave) {
            throw std::runtime_error("disk full");
        }
        records.push_back(std::move(record));
        co_return;
    }
    asio::awaitable<void> prune(HistoryRetention retention, Date) override
    {
        prunes.push_back(retention);
        co_return;
    }
    bool failSave = false;
    std::vector<DictationRecord> records;
    std::vector<HistoryRetention> prunes;
};

class DictationControllerTest : public ::testing::Test {
public:
    DictationControllerTest()
    {
        DictationDependencies deps;
        deps.recorder = recorder;
        deps.vad = std::make_shared<NonZeroVoiceActivity>();
        // The lambdas read the fixture's members at the time of the call, so a test can change a
        // model or the settings between dictations, or in the middle of one.
        deps.speechModel = [this](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
            if (speechNotReady) {
                throw ModelNotReady(ModelID::whisper);
            }
            co_return speech;
        };
        deps.cleanupModel = [this]() -> asio::awaitable<std::shared_ptr<CleanupModel>> {
            ++cleanupAsks;
            co_return cleanup;
        };
        deps.inserter = inserter;
        deps.history = history;
        deps.vocabulary = [] { return std::vector<VocabularyEntry> {}; };
        deps.settings = [this] { return settings; };
        // Each call takes the next app, but the last one stays in the queue. One entry means the
        // app never changes; two mean it differs from the second call on. The queue must hold at
        // least one entry, since front() needs one.
        deps.frontmostApp = [this] {
            auto app = apps.front();
            if (apps.size() > 1) {
                apps.pop_front();
            }
            return app;
        };
        deps.now = [this] { return clock.date(); };
        deps.sleep = clock.sleeper();
        controller = std::make_unique<DictationController>(io.get_executor(), std::move(deps));
        // The tests expect this callback for the time limit, an interruption and a failed recorder
        // start.
        controller->onAutoStop = [this] { ++autoStops; };
    }

    // Ends the controller while the context, the clock and the fixture members its lambdas reach
    // through this are still alive.
    ~DictationControllerTest() override { controller.reset(); }

    // Runs whatever is ready without waiting for more. A context that runs out of work stops, and
    // poll() then does nothing until restart() is called, hence the pair in each round. The manual
    // clock doesn't move here, so settling alone brings no timer closer to its end.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            io.restart();
            io.poll();
        }
    }
    bool waitFor(Kind kind) { return test::runUntil(io, [&] { return controller->state().kind == kind; }); }
    // The settle after the start lets the recorder begin before the stop arrives. The clock stands
    // still throughout, so the length of the dictation comes from the recorder's samples.
    void dictate()
    {
        controller->handle({ GestureAction::start });
        settle();
        controller->handle({ GestureAction::stopAndInsert });
        settle();
    }
    DictationCard card() const { return controller->state().card; }

    asio::io_context io;
    ManualClock clock;
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    std::shared_ptr<CleanupModel> cleanup;
    std::shared_ptr<RecordingInserter> inserter = std::make_shared<RecordingInserter>();
    std::shared_ptr<MemoryHistory> history = std::make_shared<MemoryHistory>();
    DictationSettings settings { .spokenPunctuation = false, .cleanupEnabled = true };
    std::deque<AppInfo> apps { AppInfo { "org.gnome.TextEditor", "Text Editor" } };
    bool speechNotReady = false;
    int cleanupAsks = 0;
    int autoStops = 0;
    std::unique_ptr<DictationController> controller;
};

TEST_F(DictationControllerTest, DictationIsTypedSavedAndEndsIdle)
{
    clock.advance(10s);
    const auto startDate = clock.date();
    controller->handle({ GestureAction::start });
    // The state changes inside handle itself, before the context has run the recorder's start.
    EXPECT_EQ(controller->state(), DictationState::recording(DictationMode::hold));
    EXPECT_EQ(controller->recordingStartedAt(), startDate);
    settle();
    recorder->bands({ 0.1f, 0.2f });
    settle();
    EXPECT_EQ(controller->bands(), (std::vector<float> { 0.1f, 0.2f }));

    clock.advance(2s);
    controller->handle({ GestureAction::stopAndInsert });
    // The stop also shows at once: the levels and the start time are cleared before the recorder
    // has handed back its samples.
    EXPECT_EQ(controller->state().kind, Kind::transcribing);
    EXPECT_TRUE(controller->bands().empty());
    EXPECT_FALSE(controller->recordingStartedAt());
    ASSERT_TRUE(waitFor(Kind::idle));

    EXPECT_EQ(recorder->log, (std::vector<std::string> { "start", "stop" }));
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "hello there");
    EXPECT_FALSE(inserter->insertions[0].copyOnly);
    // 32000 samples at 16 kHz, which agrees with the 2 s the clock moved.
    EXPECT_DOUBLE_EQ(inserter->insertions[0].duration, 2.0);
    ASSERT_EQ(history->records.size(), 1u);
    const auto& record = history->records[0];
    // The clock stands still after the stop, so the record is dated 2 s after the start and not at
    // the start itself.
    EXPECT_EQ(record.createdAt, startDate + 2s);
    EXPECT_EQ(record.appBundleID, "org.gnome.TextEditor");
    EXPECT_EQ(record.appName, "Text Editor");
    EXPECT_EQ(record.text, "hello there");
    EXPECT_EQ(record.wordCount, 2);
    EXPECT_EQ(record.model, "test-model");
    EXPECT_DOUBLE_EQ(record.durationSeconds, 2.0);
    // History is pruned with the current retention even when that is forever.
    EXPECT_EQ(history->prunes, std::vector<HistoryRetention> { HistoryRetention::forever });
    // The fixture supplies no cleanup model. The controller asks once, gets null and delivers the
    // text as it was transcribed.
    EXPECT_EQ(cleanupAsks, 1);
}

TEST_F(DictationControllerTest, ActionsOutOfTurnAreIgnored)
{
    controller->handle({ GestureAction::stopAndInsert, GestureAction::lockHandsFree, GestureAction::cancel });
    EXPECT_EQ(controller->state(), DictationState::idle());
    // Ignored actions leave the generation alone. In the next batch the first start raises it to 1
    // and the second, which comes during the recording, adds nothing.
    EXPECT_EQ(controller->generation(), 0u);

    controller->handle({ GestureAction::start, GestureAction::lockHandsFree, GestureAction::start });
    EXPECT_EQ(controller->state(), DictationState::recording(DictationMode::handsFree));
    EXPECT_EQ(controller->generation(), 1u);
    // A card must not replace a running recording.
    controller->show(DictationCard::of(CardKind::copied));
    EXPECT_EQ(controller->state().kind, Kind::recording);

    // Holds the session in transcribing, so that the next batch of actions arrives while it is
    // busy.
    speech->hang = clock.sleeper();
    controller->handle({ GestureAction::stopAndInsert });
    settle();
    controller->handle({ GestureAction::start, GestureAction::stopAndInsert, GestureAction::lockHandsFree });
    EXPECT_EQ(controller->state().kind, Kind::transcribing);
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "start", "stop" }));
}

TEST_F(DictationControllerTest, FailedRecorderStartShowsTheMicrophoneCardOnce)
{
    recorder->failStart = true;
    // Both actions are handled before the recorder's start gets to fail, so the stop and the
    // failure meet in one session. The outcome must still be one card and one auto-stop, with
    // nothing inserted or saved.
    controller->handle({ GestureAction::start, GestureAction::stopAndInsert });
    ASSERT_TRUE(waitFor(Kind::card));
    EXPECT_EQ(card(), DictationCard::of(CardKind::microphoneUnavailable));
    settle();
    EXPECT_EQ(autoStops, 1);
    EXPECT_TRUE(inserter->insertions.empty());
    EXPECT_TRUE(history->records.empty());

    // A card goes away by itself after 4 s.
    clock.advance(4s);
    ASSERT_TRUE(waitFor(Kind::idle));
}

TEST_F(DictationControllerTest, QuickStartCancelStartKeepsRecorderOrderAndGenerations)
{
    controller->handle({ GestureAction::start });
    settle();
    // The limit is 1800 s from each start. The first session would reach it at 1800 s; the second,
    // started at 100 s, reaches it at 1900 s. The advances below stop at exactly these two points.
    clock.advance(100s);
    controller->handle({ GestureAction::cancel, GestureAction::start });
    settle();
    // The cancel must reach the recorder before the second start, or it would end the new
    // recording instead of the old one.
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "start", "cancel", "start" }));
    // Start, cancel and start again each raise the generation by one.
    EXPECT_EQ(controller->generation(), 3u);
    // The first session's limit (due now) was cancelled; the second one's comes 100 s later.
    clock.advance(1700s);
    settle();
    EXPECT_EQ(controller->state().kind, Kind::recording);
    EXPECT_EQ(autoStops, 0);
    clock.advance(100s);
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_EQ(autoStops, 1);
    EXPECT_EQ(inserter->insertions.size(), 1u);
}

TEST_F(DictationControllerTest, CancelWhileTranscribingDropsTheResultButKeepsHistory)
{
    speech->hang = clock.sleeper();
    // Returns with the speech model still waiting, so the cancel lands in the middle of the
    // transcription.
    dictate();
    controller->cancel();
    EXPECT_EQ(controller->state(), DictationState::idle());
    // The call in progress already waits on the clock, so this only concerns later calls.
    speech->hang = nullptr;
    clock.advance(std::chrono::hours(10));
    settle();
    EXPECT_EQ(controller->state(), DictationState::idle());
    EXPECT_TRUE(inserter->insertions.empty());
    ASSERT_EQ(history->records.size(), 1u);
    // The cancel came before the cleanup decision, so no cleanup ran.
    EXPECT_EQ(cleanupAsks, 0);
    EXPECT_EQ(history->records[0].text, "hello there");
}

TEST_F(DictationControllerTest, RetentionOffAtSaveTimeWritesNothing)
{
    settings.retention = HistoryRetention::forever;
    controller->handle({ GestureAction::start });
    // Changed while the recording is under way: what counts is the retention when the record would
    // be saved, not the one at the start. The text is delivered either way.
    settings.retention = HistoryRetention::off;
    settle();
    controller->stop();
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_EQ(inserter->insertions.size(), 1u);
    EXPECT_TRUE(history->records.empty());
}

TEST_F(DictationControllerTest, FailuresBecomeTheirCards)
{
    struct Case {
        const char* name;
        std::function<void(DictationControllerTest&)> arrange;
        DictationCard card;
    };
    // 4799 samples are one short of the 4800 that count as enough speech. The app-change case
    // queues a second app, so the one found later differs from the one at the start. The 1000 s
    // recording is past the inserter's 300 s mark and comes back as copied. The cases share one
    // controller, so the loop has to restore the defaults after each.
    const Case cases[] = {
        { "4799 samples of speech", [](auto& t) { t.recorder->samples = std::vector<float>(4799, 0.5f); },
          DictationCard::of(CardKind::noSpeech) },
        { "silence", [](auto& t) { t.recorder->samples = std::vector<float>(48000, 0.0f); },
          DictationCard::of(CardKind::noSpeech) },
        { "empty recording", [](auto& t) { t.recorder->samples.clear(); }, DictationCard::of(CardKind::noSpeech) },
        { "model not ready", [](auto& t) { t.speechNotReady = true; }, DictationCard::of(CardKind::modelNotReady) },
        { "model error", [](auto& t) { t.speech->error = std::make_exception_ptr(std::runtime_error("bad")); },
          DictationCard::of(CardKind::noSpeech) },
        { "blank text", [](auto& t) { t.speech->text = " \n "; }, DictationCard::of(CardKind::noSpeech) },
        { "app changed", [](auto& t) { t.apps.push_back(AppInfo { "firefox", "Firefox" }); },
          DictationCard::of(CardKind::copied) },
        { "copy-only setting", [](auto& t) { t.settings.deliveryMode = DeliveryMode::copyOnly; },
          DictationCard::of(CardKind::copied) },
        { "user-stopped long recording", [](auto& t) { t.recorder->samples = std::vector<float>(16000 * 1000, 0.5f); },
          DictationCard::of(CardKind::copied) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerTest& self = *this;
        c.arrange(self);
        dictate();
        ASSERT_TRUE(waitFor(Kind::card));
        EXPECT_EQ(card(), c.card);
        clock.advance(4s);
        ASSERT_TRUE(waitFor(Kind::idle));
        // Reset what the case changed.
        recorder->samples = std::vector<float>(32000, 0.5f);
        speechNotReady = false;
        speech->error = nullptr;
        speech->text = "hello there";
        // The app-change case leaves only Firefox in the queue, so the queue is rebuilt rather
        // than trimmed.
        apps = { AppInfo { "org.gnome.TextEditor", "Text Editor" } };
        settings.deliveryMode = DeliveryMode::paste;
    }
    // Only the dictations that reached the inserter were saved; the app-change one names the first app.
    ASSERT_EQ(history->records.size(), 3u);
    EXPECT_EQ(history->records[0].appBundleID, "org.gnome.TextEditor");
    // Too little speech never reaches the speech model.
    EXPECT_EQ(std::count(speech->heard.begin(), speech->heard.end(), 4799u), 0);
}

TEST_F(DictationControllerTest, ExactlyTheMinimumSpeechIsTranscribed)
{
    // 4800 samples at 16 kHz are 0.3 s, the shortest speech that still reaches the model.
    recorder->samples = std::vector<float>(4800, 0.5f);
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_EQ(speech->heard, std::vector<std::size_t> { 4800 });
}

TEST_F(DictationControllerTest, SlowTranscriptionTimesOut)
{
    speech->hang = clock.sleeper();
    dictate();
    // Two seconds of audio get the 120 s floor: at 119 s the session is still transcribing, and
    // one more second ends it.
    clock.advance(119s);
    settle();
    EXPECT_EQ(controller->state().kind, Kind::transcribing);
    clock.advance(1s);
    ASSERT_TRUE(waitFor(Kind::card));
    EXPECT_EQ(card(), DictationCard::of(CardKind::timedOut));
    EXPECT_TRUE(history->records.empty());
}

TEST_F(DictationControllerTest, TranscriptionTimeoutIsHalfTheAudioWithAFloor)
{
    // Half of 240 s is 120 s, so up to that length the floor decides. Beyond it the half does: 300
    // s of audio give 150 s, and 1800 s give 900 s.
    const std::pair<double, std::chrono::seconds> cases[] = { { 60, 120s }, { 240, 120s }, { 300, 150s },
                                                              { 600, 300s }, { 1800, 900s } };
    for (const auto& [seconds, limit] : cases) {
        EXPECT_EQ(DictationController::transcriptionTimeout(seconds), limit) << seconds;
    }
}

TEST_F(DictationControllerTest, TheLimitStopsAndALongCopyShowsStoppedAtLimit)
{
    // These samples last 1800 s, so the inserter reports a long recording and copies. Because the
    // limit ended the session and not the user, the card is stoppedAtLimit, where the same outcome
    // after a user's stop shows copied.
    recorder->samples = std::vector<float>(16000 * 1800, 0.5f);
    controller->handle({ GestureAction::start });
    settle();
    clock.advance(1800s);
    settle();
    EXPECT_EQ(autoStops, 1);
    ASSERT_TRUE(waitFor(Kind::card));
    EXPECT_EQ(card(), DictationCard::of(CardKind::stoppedAtLimit));
}

TEST_F(DictationControllerTest, InterruptionStopsAndInsertsLikeAUserStop)
{
    controller->handle({ GestureAction::start });
    settle();
    // The recorder holds this callback only once its start has run, hence the settle before;
    // calling an empty std::function would throw.
    recorder->interruption();
    settle();
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_EQ(autoStops, 1);
    EXPECT_EQ(inserter->insertions.size(), 1u);
}

TEST_F(DictationControllerTest, CleanupIsSkippedForTerminalsLongTextsAndAfterLocalUnavailable)
{
    auto local = std::make_shared<ScriptedCleanup>(CleanupProvider::local, nullptr);
    cleanup = local;
    // An excluded terminal: the dictation completes, but its text is never given to the cleanup
    // model.
    apps = { AppInfo { "kitty", "kitty" } };
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_TRUE(local->asked.empty());

    apps = { AppInfo { "firefox", "Firefox" } };
    std::string words;
    // 401 words are one too many for cleanup.
    for (int i = 0; i < 401; ++i) {
        words += "word ";
    }
    speech->text = words;
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_TRUE(local->asked.empty());

    // Drops the last word and its space, five characters, which leaves 400 words and brings the
    // text back within the limit.
    speech->text = words.substr(0, words.size() - 5);
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));
    // The count covers all three dictations, so only the last one was cleaned.
    EXPECT_EQ(local->asked.size(), 1u);
    EXPECT_EQ(inserter->insertions.back().text.back(), '.');
}

TEST_F(DictationControllerTest, CleanupErrorsQueueTheirCardsAfterTheOutcome)
{
    cleanup = std::make_shared<ScriptedCleanup>(CleanupProvider::claude,
                                                std::make_exception_ptr(CleanupError::unauthorized(CleanupProvider::claude)));
    dictate();
    ASSERT_TRUE(waitFor(Kind::card));
    EXPECT_EQ(card(), DictationCard::keyRejected(CleanupProvider::claude));
    // A rejected key costs the cleanup and not the text: the raw transcript is still inserted.
    EXPECT_EQ(inserter->insertions.back().text, "hello there");
    clock.advance(4s);
    ASSERT_TRUE(waitFor(Kind::idle));
    // The rejected key is shown once per run.
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));

    // A cloud provider being unavailable changes nothing.
    cleanup = std::make_shared<ScriptedCleanup>(CleanupProvider::openAI, std::make_exception_ptr(CleanupError::unavailable()));
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));

    // The local model being unavailable shows its card and turns cleanup off for the run.
    cleanup = std::make_shared<ScriptedCleanup>(CleanupProvider::local, std::make_exception_ptr(CleanupError::unavailable()));
    dictate();
    ASSERT_TRUE(waitFor(Kind::card));
    EXPECT_EQ(card(), DictationCard::of(CardKind::cleanupUnavailable));
    clock.advance(4s);
    ASSERT_TRUE(waitFor(Kind::idle));
    // The failing model stays in place, so an unchanged count shows that the controller no longer
    // asks for one at all.
    const int asksBefore = cleanupAsks;
    dictate();
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_EQ(cleanupAsks, asksBefore);
    // Five dictations ran, two ending with a cleanup card and three without, and each was saved.
    EXPECT_EQ(history->records.size(), 5u);
}

TEST_F(DictationControllerTest, AFailingHistorySaveStillTypesTheText)
{
    history->failSave = true;
    dictate();
    // The clock doesn't move, so a card for the failed save would stay up and make this wait fail.
    ASSERT_TRUE(waitFor(Kind::idle));
    EXPECT_EQ(inserter->insertions.size(), 1u);
}

TEST_F(DictationControllerTest, ShowRestartsTheCardAndCancelDismissesIt)
{
    controller->show(DictationCard::of(CardKind::copied));
    EXPECT_EQ(card(), DictationCard::of(CardKind::copied));
    settle();
    clock.advance(3s);
    settle();
    // Replaces the first card at 3 s. If the first card's timer were still running, it would clear
    // this one at 4 s; instead it is still up at 6 s and ends at 7 s, after its own full 4 s.
    controller->show(DictationCard::of(CardKind::noSpeech));
    settle();
    clock.advance(3s);
    settle();
    EXPECT_EQ(card(), DictationCard::of(CardKind::noSpeech));
    clock.advance(1s);
    ASSERT_TRUE(waitFor(Kind::idle));

    controller->show(DictationCard::of(CardKind::copied));
    // Comes before the context runs again, so dismissing a card must not depend on its timer
    // having started.
    controller->cancel();
    EXPECT_EQ(controller->state(), DictationState::idle());
}

} // namespace
} // namespace corvane
