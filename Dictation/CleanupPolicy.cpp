/*
 * Decides by plain set lookup whether the focused application rules out cleanup. Both lists are
 * built on first use and shared afterwards, and the check asks one and then the other.
 */
#include "Dictation/CleanupPolicy.h"

namespace corvane {

const std::unordered_set<std::string>& CleanupPolicy::terminals()
{
    // Desktop-file id, WM_CLASS class (as the toolkit writes it) and binary of each terminal.
    static const std::unordered_set<std::string> ids {
        "org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal", "gnome-terminal",
        "org.gnome.Console", "kgx",
        "org.kde.konsole", "konsole",
        "kitty", "net.kovidgoyal.kitty",
        "Alacritty", "alacritty", "org.alacritty.Alacritty",
        "org.wezfurlong.wezterm", "wezterm", "wezterm-gui",
        "foot", "footclient", "org.codeberg.dnkl.foot",
        "xterm", "XTerm", "UXTerm", "uxterm",
        "com.mitchellh.ghostty", "ghostty",
        "com.gexperts.Tilix", "tilix", "Tilix",
        "dev.warp.Warp", "warp-terminal", "dev.warp.Warp-Stable",
        "hyper", "Hyper",
    };
    return ids;
}

const std::unordered_set<std::string>& CleanupPolicy::chatApps()
{
    static const std::unordered_set<std::string> ids {
        "claude-desktop", "Claude", "claude", "com.anthropic.claudefordesktop",
        "chatgpt", "ChatGPT", "com.openai.chat",
    };
    return ids;
}

bool CleanupPolicy::excludes(const std::optional<std::string>& appID)
{
    // An unknown application is not excluded, so a missing id alone doesn't stop cleanup.
    if (!appID) {
        return false;
    }
    // The match is whole and case-sensitive: "xterm" and "XTerm" are both listed, while "Xterm"
    // would not match. Each spelling needs its own entry.
    return terminals().count(*appID) > 0 || chatApps().count(*appID) > 0;
}

} // namespace corvane
