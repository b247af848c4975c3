#include "UI/App/PostUpdateCheck.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace corvane;

// GIVEN what the last launch stored and whether onboarding is done
// WHEN a launch of build "7" is noted
// THEN it counts as updated exactly when onboarding is done and the stored build differs,
//      and the build is stored either way.
TEST(PostUpdateCheck, ALaunchIsUpdatedWhenOnboardedAndTheBuildChanged)
{
    struct Case {
        bool onboarded;
        std::optional<std::string> stored;
        std::optional<std::string> updatedTo;
    };
    const std::vector<Case> cases {
        { true, std::string("6"), std::string("0.2.0") },
        { true, std::nullopt, std::string("0.2.0") }, // onboarded on a build that stored nothing
        { true, std::string("7"), std::nullopt },
        { false, std::string("6"), std::nullopt },
        { false, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        UserDefaults defaults(dir / "settings.json");
        AppSettings settings(defaults, 16ull << 30);
        settings.setOnboardingCompleted(c.onboarded);
        settings.setLastBuild(c.stored);
        EXPECT_EQ(PostUpdateCheck::noteLaunch(settings, "7", "0.2.0"), c.updatedTo)
            << c.onboarded << " " << c.stored.value_or("none");
        EXPECT_EQ(settings.lastBuild(), std::optional<std::string>("7"));
    }
    test::TempDir dir;
    UserDefaults defaults(dir / "settings.json");
    AppSettings settings(defaults, 16ull << 30);
    settings.setOnboardingCompleted(true);
    EXPECT_EQ(PostUpdateCheck::noteLaunch(settings, "?", ""), std::optional<std::string>("?"));
}
