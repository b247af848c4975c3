// The dictation road end to end, headless: a scripted dictate key drives the real controller
// while a private audio server's pipe source plays synthetic speech into the real recorder;
// the voice-activity model finds the speech, whisper-tiny transcribes, cleanup goes to a loopback Claude server, a recording inserter
// stands at the inserter seam, and the history is the real store.
#include "Dictation/DictationController.h"
#include "Engine/Audio/AudioRecorder.h"
#include "Engine/Generation/ClaudeCleanupModel.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Net/HttpSession.h"
#include "Platform/Pulse/PulseConnection.h"
#include "Storage/AppDatabase.h"
#include "Storage/HistoryStore.h"
#include "UI/App/HistoryStoreSaving.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/ProviderTestServer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/WhisperTestModel.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Kind = DictationState::Kind;

// Takes the place of typing into a window: it keeps each text and reports success at once, as
// copied or pasted depending on copyOnly.
class RecordingInserter final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool, double) override
    {
        texts.push_back(text);
        co_return copyOnly ? InsertOutcome::copied(CopyReason::setting) : InsertOutcome::pasted();
    }
    std::vector<std::string> texts;
};

// Six words, which the word count check relies on. The checks look for "report" because the rest
// of a transcript may vary in case and punctuation.
const std::string spoken = "please send the report to me";

// SetUp prepares the parts that do not depend on a test's choices. A test then scripts the
// provider and adjusts settings, speech or speechMissing, calls build() to wire the controller,
// and drives it with dictate() or single gestures.
class DictationRoad : public ::testing::Test {
public:
    void SetUp() override
    {
        pulse.addPipeSource("voice", 16000, 1);
        connection = std::make_shared<PulseConnection>(pulse.address());
        database = AppDatabase::open(folder / "Corvane.sqlite");
        store = std::make_unique<HistoryStore>(database);
        whisper = test::sharedTinyWhisper();
        vad = test::installedSilero(folder / "vad");
        speech = test::speak(spoken);
    }

    // May be called again within a test: it replaces the recorder, cleanup model and controller,
    // while the store, the inserter and the provider carry on with what they hold.
    void build(std::optional<std::string> input = std::string("voice"), Duration cleanupTimeout = 10s)
    {
        recorder = std::make_shared<AudioRecorder>(connection, input);
        cleanupModel = std::make_shared<ClaudeCleanupModel>("test-key", std::make_shared<HttpSession>(), cleanupTimeout,
                                                            provider.baseURL());
        DictationDependencies deps;
        deps.recorder = recorder;
        deps.vad = vad;
        // The lambda is a coroutine that reaches the fixture through its closure, so the closure
        // has to live until the coroutine ends; the controller receives it with the dependencies.
        deps.speechModel = [this](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
            if (speechMissing) {
                // Thrown inside the coroutine, so the error appears where the result is awaited
                // and not where the function is called.
                throw ModelNotReady(ModelID::whisper);
            }
            co_return whisper;
        };
        deps.cleanupModel = [this]() -> asio::awaitable<std::shared_ptr<CleanupModel>> { co_return cleanupModel; };
        deps.inserter = inserter;
        deps.history = std::make_shared<HistoryStoreSaving>(*store);
        deps.vocabulary = [] { return std::vector<VocabularyEntry> { { std::nullopt, "report", "rapport" } }; };
        // Settings are read from the fixture at each call and not captured when the controller is
        // built.
        deps.settings = [this] { return settings; };
        deps.frontmostApp = [] { return AppInfo { "org.gnome.TextEditor", "Text Editor" }; };
        deps.now = [] { return std::chrono::system_clock::now(); };
        deps.sleep = realSleeper();
        controller = std::make_unique<DictationController>(io.get_executor(), std::move(deps));
    }

    void TearDown() override
    {
        // The controller goes first, then the loop runs for 200 ms so that work it left behind can
        // finish while the servers, store and folder still exist.
        controller.reset();
        test::runUntil(io, [] { return false; }, 200ms);
    }

    //! Holds the key while the speech plays, then releases it.
    void dictate()
    {
        controller->handle({ GestureAction::start });
        // Gives the recorder time to start before audio is written; otherwise the first words
        // could be lost.
        test::runUntil(io, [] { return false; }, 300ms);
        // Silence of 0.3 s before and 0.5 s after keeps the speech clear of both ends of the
        // recording.
        std::vector<float> audio = test::silence(0.3);
        audio.insert(audio.end(), speech.begin(), speech.end());
        const auto tail = test::silence(0.5);
        audio.insert(audio.end(), tail.begin(), tail.end());
        // Written from a second thread because this one has to keep running the io context while
        // the audio plays.
        std::thread writer([&] { pulse.write("voice", audio); });
        // At 16000 samples a second, 16 samples last one millisecond: 32000 samples give 2000 ms,
        // plus 300 ms for the audio still on its way. The key is released only after that.
        test::runUntil(io, [] { return false; }, std::chrono::milliseconds(int(audio.size() / 16) + 300));
        writer.join();
        controller->handle({ GestureAction::stopAndInsert });
    }

    // Runs the loop until the state is reached and returns false when the limit passes first. The
    // long default leaves room for transcription.
    bool settlesIn(Kind kind, std::chrono::milliseconds limit = 60s)
    {
        return test::runUntil(io, [&] { return controller->state().kind == kind; }, limit);
    }

    // Members are destroyed in reverse order, so the io context outlives everything here that may
    // hold its executor or have work on it.
    asio::io_context io;
    test::PulseServer pulse;
    test::ProviderTestServer provider;
    test::TempDir folder;
    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<HistoryStore> store;
    std::shared_ptr<WhisperModel> whisper;
    std::shared_ptr<SileroVoiceActivity> vad;
    std::vector<float> speech;
    std::shared_ptr<AudioRecorder> recorder;
    std::shared_ptr<CleanupModel> cleanupModel;
    std::shared_ptr<RecordingInserter> inserter = std::make_shared<RecordingInserter>();
    DictationSettings settings { .spokenPunctuation = true, .cleanupEnabled = true, .language = Language { "en" } };
    bool speechMissing = false;
    std::unique_ptr<DictationController> controller;
};

TEST_F(DictationRoad, SpeechIsTranscribedCleanedTypedAndSaved)
{
    provider.replyWith({ 200, test::ProviderTestServer::claudeText("Please send the report to me!") });
    build();
    dictate();
    ASSERT_TRUE(settlesIn(Kind::idle));
    ASSERT_EQ(inserter->texts.size(), 1u);
    EXPECT_EQ(inserter->texts[0], "Please send the report to me!");
    ASSERT_TRUE(provider.waitForRequests(1));
    // The search covers the whole request as text, so it does not depend on where in the JSON the
    // transcript sits.
    const auto sent = provider.requests()[0].json().dump();
    EXPECT_NE(sent.find("report to me"), std::string::npos);

    const auto record = store->latest();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "Please send the report to me!");
    EXPECT_NE(record->originalText.find("report"), std::string::npos);
    EXPECT_EQ(record->appBundleID, "org.gnome.TextEditor");
    // Counted on the cleaned text, "Please send the report to me!", which has six words.
    EXPECT_EQ(record->wordCount, 6);
    EXPECT_EQ(record->model, whisper->modelName());
    // Longer than the speech alone, because the recording also takes in the silence around it.
    EXPECT_GT(record->durationSeconds, double(speech.size()) / 16000.0);
}

// Both cases end as a normal dictation with the raw transcript: the first reply comes after 3 s
// against a limit of 1 s, the second arrives in time but says something unrelated.
TEST_F(DictationRoad, CleanupThatTimesOutOrIsRejectedLeavesTheUncleanedText)
{
    const struct {
        const char* name;
        test::ScriptedReply reply;
    } cases[] = {
        { "timed out", { 200, test::ProviderTestServer::claudeText("Please send the report to me!"), 3000ms } },
        { "rejected by the safeguards", { 200, test::ProviderTestServer::claudeText("Let us go swimming instead.") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.replyWith(c.reply);
        build(std::string("voice"), 1s);
        // The inserter is shared by both rounds, so the first round's text must go before the
        // count is checked.
        inserter->texts.clear();
        dictate();
        ASSERT_TRUE(settlesIn(Kind::idle));
        ASSERT_EQ(inserter->texts.size(), 1u);
        // The first round's row is still in the store; latest() has to return the new one.
        const auto record = store->latest();
        ASSERT_TRUE(record);
        EXPECT_EQ(inserter->texts[0], record->originalText);
        EXPECT_EQ(record->text, record->originalText);
        EXPECT_NE(record->text.find("report"), std::string::npos);
    }
}

TEST_F(DictationRoad, CancelWhileRecordingDropsEverything)
{
    build();
    controller->handle({ GestureAction::start });
    test::runUntil(io, [] { return false; }, 300ms);
    std::thread writer([&] { pulse.write("voice", speech); });
    test::runUntil(io, [] { return false; }, 500ms);
    // Cancelled about half a second into the audio, with the writer possibly still busy, so it is
    // joined only afterwards.
    controller->handle({ GestureAction::cancel });
    writer.join();
    // Leaves time for a late insert or save to show itself before the checks that nothing
    // happened.
    test::runUntil(io, [] { return false; }, 500ms);
    EXPECT_EQ(controller->state(), DictationState::idle());
    EXPECT_TRUE(inserter->texts.empty());
    EXPECT_FALSE(store->latest());
}

TEST_F(DictationRoad, CancelWhileTranscribingStillSavesButTypesNothing)
{
    // The reply is held back for 2 s, well inside the 10 s cleanup limit, which opens a window for
    // cancelling while the request is pending.
    provider.replyWith({ 200, test::ProviderTestServer::claudeText("Please send the report to me!"), 2000ms });
    build();
    dictate();
    // A request at the server proves that speech recognition is done and cleanup is under way.
    ASSERT_TRUE(test::runUntil(io, [&] { return !provider.requests().empty(); }, 30s));
    EXPECT_EQ(controller->state().kind, Kind::transcribing);
    controller->cancel();
    // The state is idle as soon as cancel() returns, without running the loop; the row is saved
    // later, by work that goes on in the background.
    EXPECT_EQ(controller->state(), DictationState::idle());
    ASSERT_TRUE(test::runUntil(io, [&] { return store->latest().has_value(); }, 10s));
    EXPECT_TRUE(inserter->texts.empty());
    EXPECT_EQ(controller->state(), DictationState::idle());
}

TEST_F(DictationRoad, RetentionOffTypesWithoutSaving)
{
    provider.replyWith({ 200, test::ProviderTestServer::claudeText("Please send the report to me!") });
    settings.retention = HistoryRetention::off;
    build();
    dictate();
    ASSERT_TRUE(settlesIn(Kind::idle));
    EXPECT_EQ(inserter->texts.size(), 1u);
    // The text was inserted, so the missing row comes from the retention setting and not from a
    // failed dictation.
    EXPECT_FALSE(store->latest());
}

TEST_F(DictationRoad, SilenceShowsTheNoSpeechCardWithoutAskingAnyModel)
{
    // A usable reply is ready, so a request made by mistake would go through and be noticed below.
    provider.replyWith({ 200, test::ProviderTestServer::claudeText("Please send the report to me!") });
    // Faint noise instead of exact zeros, so the voice-activity model has a signal to judge and
    // must find no speech in it.
    speech = test::noise(1.5, 0.002f);
    build();
    dictate();
    ASSERT_TRUE(settlesIn(Kind::card));
    EXPECT_EQ(controller->state().card, DictationCard::of(DictationCard::Kind::noSpeech));
    EXPECT_TRUE(provider.requests().empty());
    EXPECT_TRUE(inserter->texts.empty());
    EXPECT_FALSE(store->latest());
}

TEST_F(DictationRoad, ADeadAudioServerShowsTheMicrophoneCard)
{
    build();
    // Killed after the controller is wired but before recording starts, so the failure has to
    // surface when the key is pressed.
    pulse.kill();
    controller->handle({ GestureAction::start });
    ASSERT_TRUE(settlesIn(Kind::card, 15s));
    EXPECT_EQ(controller->state().card, DictationCard::of(DictationCard::Kind::microphoneUnavailable));
    EXPECT_FALSE(store->latest());
}

TEST_F(DictationRoad, AMissingSpeechModelShowsItsCard)
{
    // Makes the speech model factory throw ModelNotReady; the recording itself goes normally, and
    // no text or row may result from it.
    speechMissing = true;
    build();
    dictate();
    ASSERT_TRUE(settlesIn(Kind::card));
    EXPECT_EQ(controller->state().card, DictationCard::of(DictationCard::Kind::modelNotReady));
    EXPECT_TRUE(inserter->texts.empty());
    EXPECT_FALSE(store->latest());
}

} // namespace
} // namespace corvane
