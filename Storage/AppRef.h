#pragma once

#include <string>

namespace corvane {

//! One application that occurs in the dictation history.
struct AppRef {
    std::string bundleID;
    std::string name; //!< its display name, or the bundle id when no row names it

    bool operator==(const AppRef&) const = default;
};

} // namespace corvane
