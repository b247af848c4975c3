#include "tests/support/SecretServiceSession.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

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
    first->stop();
}

TEST_F(AppLaunchTest, CompletedOnboardingOpensTheMainWindow)
{
    std::filesystem::create_directories(home / "config" / "Corvane");
    std::ofstream(home / "config" / "Corvane" / "settings.json") << R"({"onboardingCompleted": true})";
    auto app = launch();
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
