#pragma once

#include <optional>
#include <string>

namespace corvane {

//! The application that had the focus: its identifier (desktop-file id, else WM_CLASS
//! class) and its human name, each absent when the desktop gives none.
struct AppInfo {
    std::optional<std::string> bundleID;
    std::optional<std::string> name;

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

} // namespace corvane
