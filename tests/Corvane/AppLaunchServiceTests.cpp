#include "Engine/Speech/Whisper/WhisperVariants.h"
#include "Storage/AppDatabase.h"
#include "Storage/MeetingStore.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SecretServiceSession.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestModels.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

//! The real application in a private home, on a private X server.
class AppLaunchTest : public ::testing::Test {
protected:
    std::unique_ptr<Subprocess> launch(std::map<std::string, std::string> extra = {})
    {
        std::map<std::string, std::string> env {
            { "DISPLAY", x.display() },
            { "XDG_DATA_HOME", (home / "data").string() },
            { "XDG_CONFIG_HOME", (home / "config").string() },
            { "XDG_RUNTIME_DIR", home.path().string() },
            { "CORVANE_LOG_STDERR", "1" },
        };
        for (auto& [k, v] : extra) {
            env[k] = v;
        }
        std::vector<std::string> unset { "QT_QPA_PLATFORM", "WAYLAND_DISPLAY" };
        if (env.count("DBUS_SESSION_BUS_ADDRESS") == 0) {
            unset.push_back("DBUS_SESSION_BUS_ADDRESS");
        }
        return std::make_unique<Subprocess>(
            Subprocess::Options { { std::string(CORVANE_BINARY_DIR) + "/bin/corvane" }, env, unset, {} });
    }

    bool lockIsFree() const
    {
        auto lock = (home / "data" / "Corvane" / "instance.lock").string();
        return Subprocess::run({ "flock", "-n", lock, "true" }).first == 0;
    }

    void writeSettings(const std::string& json)
    {
        std::filesystem::create_directories(home / "config" / "Corvane");
        std::ofstream(home / "config" / "Corvane" / "settings.json") << json;
    }

    //! The speech models meetings need, installed as the application lays them out: the
    //! voice-activity model, and Whisper (which a language Parakeet doesn't speak routes to);
    //! its default variant is not served here, so its folder holds whisper-tiny's files.
    void installSpeechModel()
    {
        installedSilero(home / "data" / "Corvane" / "Models" / "vad");
        namespace fs = std::filesystem;
        const auto folder = home / "data" / "Corvane" / "Models" / "whisper";
        const auto variant = std::string(corvane::WhisperVariants::defaultVariant);
        const auto repo = fs::path("models") / *corvane::WhisperVariants::repository(variant);
        fs::create_directories(folder / repo.parent_path());
        fs::create_directory_symlink(modelFolder("openai/whisper-tiny", corvane::WhisperVariants::files()), folder / repo);
        std::ofstream(folder / (".install-" + variant));
    }

    //! The meetings as the application stored them; empty until its database exists.
    std::vector<corvane::MeetingRecord> meetings() const
    {
        const auto file = home / "data" / "Corvane" / "Corvane.sqlite";
        if (!std::filesystem::exists(file)) {
            return {};
        }
        return corvane::MeetingStore(corvane::AppDatabase::open(file)).all();
    }

    //! Calls one of the application's menu actions on the session bus; true when it answered.
    static bool activate(const std::string& address, const std::string& action)
    {
        return Subprocess::run({ "dbus-send", "--session", "--print-reply", "--dest=org.corvane.Corvane",
                                 "/org/corvane/Corvane", "org.corvane.Corvane.Application.ActivateAction",
                                 "string:" + action },
                               { { "DBUS_SESSION_BUS_ADDRESS", address } })
                   .first == 0;
    }

    static bool nameHasOwner(const std::string& address)
    {
        const auto answer = Subprocess::run({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                              "string:org.corvane.Corvane" },
                                            { { "DBUS_SESSION_BUS_ADDRESS", address } });
        return answer.second.find("boolean true") != std::string::npos;
    }

    XvfbServer x;
    TempDir home;
};

} // namespace

TEST_F(AppLaunchTest, WithoutASessionBusTheSecondCopyRunsWithoutTheMeetings)
{
    auto first = launch();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Welcome to Corvane"); }, 20s))
        << "the onboarding window did not appear\n" << first->errors();
    EXPECT_TRUE(first->running());
    EXPECT_FALSE(lockIsFree()) << "the first copy holds the instance lock";
    // The folder was made on this first launch and holds the user's history: private.
    struct stat root {};
    ASSERT_EQ(::stat((home / "data" / "Corvane").c_str(), &root), 0);
    EXPECT_EQ(root.st_mode & 0777, 0700u);

    auto second = launch();
    EXPECT_TRUE(second->waitForOutput("Another copy of Corvane holds the meetings", 20s)) << second->errors();
    EXPECT_TRUE(second->running()) << "the second copy keeps running for dictation";
    EXPECT_EQ(first->errors().find("Another copy"), std::string::npos);

    first->stop();
    EXPECT_TRUE(Subprocess::waitUntil([&] { return lockIsFree(); }, 5s)) << "the lock ends with its holder";
    second->stop();
}

TEST_F(AppLaunchTest, ASecondLaunchReopensTheRunningCopyAndEnds)
{
    const std::map<std::string, std::string> bus { { "DBUS_SESSION_BUS_ADDRESS",
                                                     SecretServiceSession::shared().address() } };
    auto first = launch(bus);
    ASSERT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Welcome to Corvane"); }, 20s))
        << first->errors();

    auto second = launch(bus);
    const auto status = second->wait(20s);
    ASSERT_TRUE(status) << "the second launch kept running\n" << second->errors();
    EXPECT_EQ(*status, 0) << second->errors();
    EXPECT_NE(second->errors().find("Corvane is already running"), std::string::npos) << second->errors();
    EXPECT_TRUE(first->waitForOutput("A later launch asked Corvane to show itself", 10s)) << first->errors();
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(x.hasVisibleWindow("Welcome to Corvane"));
    EXPECT_EQ(second->errors().find("Another copy of Corvane holds the meetings"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(home / "data" / "Corvane").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Idle, the session's SIGTERM ends it at once and cleanly.
    EXPECT_EQ(first->stop(SIGTERM, 5s), 0) << first->errors();
}

//! The ways a running copy is asked to quit: the session's SIGTERM at logout, and the
//! application's own quit action (what the tray's Quit does) over the session bus.
class QuitWhileRecording : public AppLaunchTest, public ::testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(WaysIn, QuitWhileRecording, ::testing::Values("SIGTERM", "quitAction"));

TEST_P(QuitWhileRecording, StopsTheMeetingWithinTheBoundAndKeepsItsAudio)
{
    PulseServer pulse;
    writeSettings(R"({"onboardingCompleted": true, "language": "ja"})");
    installSpeechModel();
    const auto bus = SecretServiceSession::shared().address();
    auto env = pulse.environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    auto app = launch(env);

    // GIVEN a meeting started the way the menu starts one, once this copy holds the meetings
    // (until then the action starts nothing)
    const auto started = Subprocess::waitUntil(
        [&] { return activate(bus, "toggle-meeting") && Subprocess::waitUntil([&] { return !meetings().empty(); }, 3s); },
        40s);
    ASSERT_TRUE(started) << "no meeting started\n" << app->errors();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Corvane"); }, 10s))
        << "the first meeting opens its page";
    std::thread speech([&] { pulse.write("mic", sine(440, 1.0, 48000)); });
    speech.join();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(meetings().size(), 1u);
    ASSERT_EQ(meetings()[0].status, corvane::MeetingRecord::Status::recording) << app->errors();

    // WHEN the application is asked to quit
    const auto asked = std::chrono::steady_clock::now();
    if (GetParam() == "SIGTERM") {
        ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    } else {
        ASSERT_TRUE(activate(bus, "quit"));
    }
    const auto status = app->wait(10s);
    const auto took = std::chrono::steady_clock::now() - asked;

    // THEN it ended cleanly within the 2 s bound (plus slack for a loaded machine), after
    // stopping the meeting: the row waits for its final pass with its audio kept
    ASSERT_TRUE(status) << "still running 10 s after the request\n" << app->errors();
    EXPECT_EQ(*status, 0) << app->errors();
    EXPECT_LT(took, 2s + 3s);
    const auto rows = meetings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, corvane::MeetingRecord::Status::finishing);
    EXPECT_TRUE(rows[0].endedAt.has_value());
    const auto folder = home / "data" / "Corvane" / "Meetings" / std::to_string(rows[0].id.value_or(0));
    EXPECT_GT(std::filesystem::file_size(folder / "you.pcm"), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder / "them.pcm"));
    // Nothing of it is left: the lock and the bus name went with the process.
    EXPECT_TRUE(lockIsFree());
    EXPECT_FALSE(nameHasOwner(bus));
}

TEST_F(AppLaunchTest, CompletedOnboardingOpensTheMainWindowOnlyWithTheMicrophoneAtHand)
{
    writeSettings(R"({"onboardingCompleted": true})");
    {
        // No audio server: the microphone can't be recorded, so onboarding comes back.
        auto app = launch({ { "PULSE_SERVER", "unix:" + (home / "no-server").string() } });
        EXPECT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Welcome to Corvane"); }, 20s))
            << app->errors();
        EXPECT_FALSE(x.hasVisibleWindow("Corvane"));
    }
    PulseServer pulse;
    auto app = launch(pulse.environment());
    EXPECT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Corvane"); }, 20s))
        << app->errors();
    // The dictation pill's window exists from the start and stays hidden while idle.
    const std::map<std::string, std::string> env { { "DISPLAY", x.display() } };
    EXPECT_TRUE(Subprocess::waitUntil(
        [&] { return !Subprocess::run({ "xdotool", "search", "--name", "^Corvane dictation$" }, env).second.empty(); }, 10s));
    EXPECT_FALSE(x.hasVisibleWindow("Corvane dictation"));
}

TEST_F(AppLaunchTest, CtrlCommaOpensTheSettingsFromTheOnboardingWindow)
{
    auto app = launch();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Welcome to Corvane"); }, 20s));
    EXPECT_FALSE(x.hasVisibleWindow("Corvane")) << "the main window is not open yet";
    // Real key events through the X server's test extension, into the focused onboarding window.
    const std::map<std::string, std::string> env { { "DISPLAY", x.display() } };
    Subprocess::run({ "xdotool", "search", "--sync", "--name", "Welcome to Corvane", "windowfocus", "--sync" }, env);
    Subprocess::run({ "xdotool", "key", "ctrl+comma" }, env);
    EXPECT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Corvane"); }, 10s))
        << "Ctrl+Comma did not open the main window";
}

TEST_F(AppLaunchTest, BadStartingConditionsAreSurvived)
{
    // A corrupt settings file and an unusable data folder: the application still starts.
    std::filesystem::create_directories(home / "config" / "Corvane");
    std::ofstream(home / "config" / "Corvane" / "settings.json") << "{{{";
    std::ofstream(home / "data") << "a file where the data folder should be";
    auto app = launch();
    EXPECT_TRUE(app->waitForOutput("Creating app folders failed", 20s)) << app->errors();
    EXPECT_TRUE(app->waitForOutput("Opening the database failed, so history is in memory", 5s)) << app->errors();
    // The onboarding window is "Welcome to Corvane"; the history warning is the one titled "Corvane".
    EXPECT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Corvane"); }, 10s))
        << "the history-unavailable alert did not appear";
    EXPECT_TRUE(app->waitForOutput("can't be read", 5s)) << app->errors();
    EXPECT_TRUE(Subprocess::waitUntil([&] { return x.hasVisibleWindow("Welcome to Corvane"); }, 20s));
    EXPECT_TRUE(app->running());
}

TEST_F(AppLaunchTest, MissingDisplayIsAClearErrorNotACrash)
{
    Subprocess app({ { std::string(CORVANE_BINARY_DIR) + "/bin/corvane" },
                     { { "XDG_DATA_HOME", (home / "data").string() }, { "XDG_CONFIG_HOME", (home / "config").string() } },
                     { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" },
                     {} });
    auto status = app.wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(app.errors().find("no display was found"), std::string::npos) << app.errors();
}
