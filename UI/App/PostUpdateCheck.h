#pragma once

#include "UI/App/AppSettings.h"

#include <optional>
#include <string>

namespace corvane {

//! Whether this launch is the first one of a newer build, for the start-up's choice of
//! window. Every launch stores its build in the `lastBuild` setting.
namespace PostUpdateCheck {

//! The version this launch was updated to, when it was; nothing otherwise. A launch before
//! onboarding is done never counts as updated; a completed onboarding whose build stored no
//! `lastBuild` does. `build` is the build number, `version` the version text shown.
std::optional<std::string> noteLaunch(AppSettings& settings, const std::string& build, const std::string& version);

//! This build's number and version text, as the build set them.
std::string currentBuild();
std::string currentVersion();

} // namespace PostUpdateCheck

} // namespace corvane
