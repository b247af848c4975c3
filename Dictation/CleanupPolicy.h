#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvane {

//! The applications into which a dictation is never cleaned up by a language model: chat
//! clients (whose input is a prompt already) and terminals (where every character counts).
//! Applications are named as the focused window reports them: its desktop-file or Flatpak
//! id when known, else its WM_CLASS class, or the process binary.
class CleanupPolicy {
public:
    CleanupPolicy() = delete;

    //! Terminal emulators, by each identifier they are known by. Built once.
    static const std::unordered_set<std::string>& terminals();
    //! Chat clients of language models, by each identifier they are known by. Built once.
    static const std::unordered_set<std::string>& chatApps();

    //! True when `appID` is exactly one of the identifiers above; an absent id never is.
    static bool excludes(const std::optional<std::string>& appID);
};

} // namespace corvane
