/*
 * Clicks the onboarding window's button and checks that it asks for the main window while the
 * onboarding flag stays unset, both in the live settings and in a fresh read of the settings file.
 */
#include "UI/Windows/OnboardingWindow.h"

#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(OnboardingWindow, TheFrameLeadsOnWithoutMarkingOnboardingDone)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    asio::io_context io;
    test::TempDir folder;
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    std::vector<std::string> opened;
    env.openWindow = [&](const std::string& id) { opened.push_back(id); };

    OnboardingWindow window(env);
    auto* button = window.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->click();

    EXPECT_FALSE(env.settings().onboardingCompleted());
    // Comparing the whole list also catches a repeated request; the callback above only records
    // ids, so no real window opens.
    EXPECT_EQ(opened, std::vector<std::string> { "main" });
    // The next launch still asks for onboarding.
    EXPECT_FALSE(AppSettings(*std::make_unique<UserDefaults>(folder / "settings.json"), 16ull << 30).onboardingCompleted());
}

} // namespace
} // namespace corvane
