/*
 * Runs a whole AppEnvironment against local test servers: a model hub reached through HF_ENDPOINT,
 * a PulseAudio server and, for the second fixture, an X server. Audio enters through the source
 * named voice, a gesture or a faked key press starts and stops the dictation, and the outcome is
 * read from the dictation state, the history and the hub's request log. Work on the shared
 * io_context advances only while a test runs it through runUntil. The speech model is not there,
 * so these dictations end in a card instead of inserted text.
 */
#include "UI/App/AppEnvironment.h"

#include "Engine/Models/ModelNotReady.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"


#include <asio/io_context.hpp>

#include <gtest/gtest.h>

// After the test framework: Xlib defines macros (None) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Keeps the texts it is handed and reports them as pasted, so a test can tell whether anything
// reached insertion without typing into a real application.
class RecordingInserter final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool, bool, double) override
    {
        texts.push_back(text);
        co_return InsertOutcome::pasted();
    }
    std::vector<std::string> texts;
};

class EnvironmentDictation : public ::testing::Test {
public:
    EnvironmentDictation()
    {
        // Set before the environment is built, so that model requests go to the local hub from the
        // start. The members are already constructed when this body runs, so the endpoint is
        // known.
        setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        pulse.addPipeSource("voice", 16000, 1);
        pulse.setDefaultSource("voice");
        env = std::make_unique<AppEnvironment>(
            io.get_executor(),
            AppEnvironment::Options { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30,
                                      pulse.address(), inserter });
    }
    ~EnvironmentDictation() override
    {
        // The environment goes first, while io, the servers and the folder still exist.
        env.reset();
        // The condition is never true, so this simply runs the loop for 200 ms and lets handlers
        // left behind by the environment finish before the members are destroyed.
        test::runUntil(io, [] { return false; }, 200ms);
        unsetenv("HF_ENDPOINT");
    }

    // Starts the environment and runs the loop until the model states are known; false means that
    // this took longer than 10 s.
    bool refreshed()
    {
        env->start();
        return test::runUntil(io, [&] { return env->modelsRefreshed(); }, 10s);
    }

    asio::io_context io;
    test::HubTestServer hub;
    test::PulseServer pulse;
    test::TempDir folder;
    std::shared_ptr<RecordingInserter> inserter = std::make_shared<RecordingInserter>();
    std::unique_ptr<AppEnvironment> env;
};

TEST_F(EnvironmentDictation, AMissingSpeechModelThrowsAndStartsItsDownload)
{
    ASSERT_TRUE(refreshed());
    // Parakeet serves its own languages, Whisper the others.
    const std::vector<std::pair<const char*, ModelID>> routes {
        { "de", ModelID::parakeetV3 }, { "en", ModelID::parakeetV3 }, { "ja", ModelID::whisper } };
    for (const auto& [code, expected] : routes) {
        SCOPED_TRACE(code);
        try {
            env->speechModelID(Language { code });
            ADD_FAILURE() << "no ModelNotReady";
        } catch (const ModelNotReady& error) {
            EXPECT_EQ(error.id(), expected);
        }
    }
    // The exception only reports the missing model. The download is visible as a request arriving
    // at the local hub, which needs the loop to run.
    ASSERT_TRUE(test::runUntil(io, [&] { return !hub.requests().empty(); }, 10s));
    EXPECT_FALSE(env->models().isReady(ModelID::whisper));
    EXPECT_FALSE(env->models().isReady(ModelID::parakeetV3));
    // Every model of the application is managed, the speaker models included.
    for (const auto id : allModelIDs) {
        EXPECT_EQ(env->models().states().count(id), 1u) << rawValue(id);
    }
}

TEST_F(EnvironmentDictation, DictatingWithoutTheModelShowsItsCardAndSavesNothing)
{
    ASSERT_TRUE(refreshed());
    auto& dictation = env->dictation();
    dictation.handle({ GestureAction::start });
    // inUse() returns a callable, and the second pair of parentheses asks it. It answers true
    // while the dictation is active and false again once the card is shown.
    EXPECT_TRUE(env->models().inUse()());
    test::runUntil(io, [] { return false; }, 300ms);
    auto audio = test::speak("hello from the composition root");
    // Written from a second thread, so that this one stays free to run the loop that takes the
    // audio in.
    std::thread writer([&] { pulse.write("voice", audio); });
    // At 16000 samples per second, 16 samples last one millisecond: 32000 samples give 2000 ms,
    // and 300 ms are added for the tail to arrive before the recording is stopped.
    test::runUntil(io, [] { return false; }, std::chrono::milliseconds(int(audio.size() / 16) + 300));
    writer.join();
    dictation.handle({ GestureAction::stopAndInsert });
    ASSERT_TRUE(test::runUntil(io, [&] { return dictation.state().kind == DictationState::Kind::card; }, 20s));
    EXPECT_EQ(dictation.state().card, DictationCard::of(DictationCard::Kind::modelNotReady));
    EXPECT_FALSE(env->models().inUse()());
    EXPECT_TRUE(inserter->texts.empty());
    EXPECT_FALSE(env->history().latest());
    ASSERT_TRUE(test::runUntil(io, [&] { return !hub.requests().empty(); }, 10s));
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// GIVEN the environment on a private X server and audio server, the speech model missing.
class EnvironmentDictateKey : public ::testing::Test {
public:
    EnvironmentDictateKey()
    {
        ::setenv("DISPLAY", x.display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        pulse.addPipeSource("voice", 16000, 1);
        pulse.setDefaultSource("voice");
        // A separate connection to the X server, used only to inject key events. The destructor
        // closes it while the server is still running, since members are destroyed after the
        // destructor's body.
        client = XOpenDisplay(x.display().c_str());
        env = std::make_unique<AppEnvironment>(
            io.get_executor(),
            AppEnvironment::Options { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30,
                                      pulse.address(), nullptr });
    }
    ~EnvironmentDictateKey() override
    {
        env.reset();
        test::runUntil(io, [] { return false; }, 200ms);
        XCloseDisplay(client);
        unsetenv("HF_ENDPOINT");
    }

    void key(bool down)
    {
        // X keycodes are the kernel's key codes plus 8, so Right Ctrl, 97, is sent as 105. The
        // last argument asks for no delay.
        XTestFakeKeyEvent(client, KEY_RIGHTCTRL + 8, down, 0);
        // Xlib buffers requests, so without the flush the event could stay in this process and the
        // environment would never see the key.
        XFlush(client);
    }

    asio::io_context io;
    test::XvfbServer x;
    test::HubTestServer hub;
    test::PulseServer pulse;
    test::TempDir folder;
    Display* client = nullptr;
    std::unique_ptr<AppEnvironment> env;
};

TEST_F(EnvironmentDictateKey, HoldingTheKeyRecordsAndReleasingItRunsTheDictation)
{
    env->start();
    // Waits for the key listener as well as the models: a key pressed before anything listens
    // would be lost.
    ASSERT_TRUE(test::runUntil(io, [&] { return env->listening() && env->modelsRefreshed(); }, 10s));

    // WHEN the user holds Right Ctrl while speaking, then lets go
    key(true);
    // Audio is written only once the state says recording, so that the beginning of the phrase is
    // not missed.
    ASSERT_TRUE(test::runUntil(io, [&] { return env->dictation().state().kind == DictationState::Kind::recording; },
                               5s));
    auto audio = test::speak("hello from the dictate key");
    std::thread writer([&] { pulse.write("voice", audio); });
    test::runUntil(io, [] { return false; }, std::chrono::milliseconds(int(audio.size() / 16) + 300));
    writer.join();
    key(false);

    // THEN the dictation ran and, with no speech model, says so and starts its download
    ASSERT_TRUE(test::runUntil(io, [&] { return env->dictation().state().kind == DictationState::Kind::card; }, 20s));
    EXPECT_EQ(env->dictation().state().card, DictationCard::of(DictationCard::Kind::modelNotReady));
    EXPECT_FALSE(env->history().latest());
    EXPECT_TRUE(test::runUntil(io, [&] { return !hub.requests().empty(); }, 10s));
}

} // namespace
} // namespace corvane
