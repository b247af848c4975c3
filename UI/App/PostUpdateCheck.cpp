/*
 * Compares the build stored by the previous launch with the running one to tell whether the
 * application changed in between.
 */
#include "UI/App/PostUpdateCheck.h"

namespace corvane::PostUpdateCheck {

std::optional<std::string> noteLaunch(AppSettings& settings, const std::string& build, const std::string& version)
{
    const auto previous = settings.lastBuild();
    // Stored before the early return, so launches during onboarding are recorded as well.
    settings.setLastBuild(build);
    if (!settings.onboardingCompleted() || previous == build) {
        return std::nullopt;
    }
    return version.empty() ? std::string("?") : version;
}

std::string currentBuild()
{
#ifdef CORVANE_BUILD_NUMBER
    return CORVANE_BUILD_NUMBER;
#else
    return "?";
#endif
}

std::string currentVersion()
{
#ifdef CORVANE_VERSION
    return CORVANE_VERSION;
#else
    return "?";
#endif
}

} // namespace corvane::PostUpdateCheck
