#include "UI/App/AppEnvironment.h"
#include "UI/App/PostUpdateCheck.h"

#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/co_spawn.hpp>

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

TEST(AppEnvironmentStart, OpensOnboardingUntilDoneThenOnlyAfterAnUpdateOrWithoutATray)
{
    using Windows = std::vector<std::string>;
    const std::string sameBuild = R"({"onboardingCompleted": true, "lastBuild": ")" + PostUpdateCheck::currentBuild() + R"("})";
    const std::string olderBuild = R"({"onboardingCompleted": true, "lastBuild": "older"})";
    EXPECT_EQ(windowsAtStart("{}", true), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart("{}", false), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart(sameBuild, true), Windows {});
    EXPECT_EQ(windowsAtStart(sameBuild, false), Windows { "main" });
    EXPECT_EQ(windowsAtStart(olderBuild, true), Windows { "main" }) << "the first launch of a newer build";
    EXPECT_EQ(windowsAtStart(R"({"onboardingCompleted": true})", true), Windows { "main" })
        << "onboarded on a build that stored no build number";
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

namespace corvane {
namespace {

class RecordingInserter final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool, double) override
    {
        texts.push_back(text);
        co_return copyOnly ? InsertOutcome::copied(CopyReason::setting) : InsertOutcome::pasted();
    }
    std::vector<std::string> texts;
};

TEST(AppEnvironmentActions, PasteLastInsertsTheNewestDictationAndCardActionsDismiss)
{
    asio::io_context io;
    test::TempDir folder;
    auto inserter = std::make_shared<RecordingInserter>();
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30,
                                            {}, inserter });
    auto pasteLast = [&] {
        bool done = false;
        asio::co_spawn(io, env.pasteLast(), [&](std::exception_ptr) { done = true; });
        return test::runUntil(io, [&] { return done; });
    };
    // No history: nothing happens.
    ASSERT_TRUE(pasteLast());
    EXPECT_TRUE(inserter->texts.empty());

    DictationRecord record;
    record.createdAt = std::chrono::system_clock::now();
    record.text = "the newest words";
    record.originalText = record.text;
    env.history().save(record);
    ASSERT_TRUE(pasteLast());
    EXPECT_EQ(inserter->texts, std::vector<std::string> { "the newest words" });
    EXPECT_EQ(env.dictation().state(), DictationState::idle());

    env.settings().setDeliveryMode(DeliveryMode::copyOnly);
    ASSERT_TRUE(pasteLast());
    EXPECT_EQ(env.dictation().state(), DictationState::showing(DictationCard::of(DictationCard::Kind::copied)));

    int soundSettings = 0;
    env.openSoundSettings = [&] { ++soundSettings; };
    env.handleCardAction(DictationCard::of(DictationCard::Kind::copied));
    EXPECT_EQ(soundSettings, 0);
    EXPECT_EQ(env.dictation().state(), DictationState::idle());
    env.handleCardAction(DictationCard::of(DictationCard::Kind::noSpeech));
    EXPECT_EQ(soundSettings, 1);
}

} // namespace
} // namespace corvane
