#include "UI/App/AppEnvironment.h"

#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace corvane {
namespace {

//! The windows an environment opens at start-up, for a settings file and a tray host.
std::vector<std::string> windowsAtStart(const std::string& settings, bool tray)
{
    asio::io_context io;
    test::TempDir folder;
    std::ofstream(folder / "settings.json") << settings;
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    std::vector<std::string> opened;
    env.openWindow = [&](const std::string& id) { opened.push_back(id); };
    env.hasTrayHost = [tray] { return tray; };
    env.start();
    env.start();
    return opened;
}

TEST(AppEnvironmentStart, OpensOnboardingUntilDoneThenOnlyWithoutATray)
{
    using Windows = std::vector<std::string>;
    EXPECT_EQ(windowsAtStart("{}", true), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart("{}", false), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart(R"({"onboardingCompleted": true})", true), Windows {});
    EXPECT_EQ(windowsAtStart(R"({"onboardingCompleted": true})", false), Windows { "main" });
}

TEST(AppEnvironmentStart, TheFolderIsPrivateEvenBeforeStartUp)
{
    asio::io_context io;
    test::TempDir folder;
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    EXPECT_EQ(std::filesystem::status(env.paths().root()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(env.databaseInMemory());
}

} // namespace
} // namespace corvane
