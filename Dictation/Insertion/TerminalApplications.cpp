/*
 * Tells whether a window belongs to a terminal by looking up its names in a fixed table. The
 * window overload tries the desktop id, the class and the instance in turn, and one match is
 * enough. Each goes through the string overload, which lowers the case before an exact comparison.
 */
#include "Dictation/Insertion/TerminalApplications.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <string>

namespace corvane::TerminalApplications {

namespace {
//! Lower-case identifiers: desktop-file and Flatpak ids, then WM_CLASS classes and instances.
constexpr std::string_view table[] = {
    "org.gnome.terminal", "org.gnome.console", "org.gnome.ptyxis", "org.kde.konsole", "org.kde.yakuake",
    "org.wezfurlong.wezterm", "com.gexperts.tilix", "com.mitchellh.ghostty", "io.elementary.terminal",
    "com.raggesilver.blackbox", "org.codeberg.dnkl.foot", "io.alacritty.alacritty", "net.kovidgoyal.kitty",
    "org.xfce.terminal",
    "gnome-terminal", "gnome-terminal-server", "kgx", "ptyxis", "konsole", "yakuake", "xterm", "uxterm", "urxvt",
    "rxvt", "alacritty", "kitty", "foot", "footclient", "wezterm", "wezterm-gui", "tilix", "ghostty", "terminator",
    "xfce4-terminal", "lxterminal", "mate-terminal", "qterminal", "st-256color", "sakura", "terminology", "guake",
    "cool-retro-term", "tabby",
};

std::string lowered(std::string_view text)
{
    std::string result(text);
    // The lambda takes an unsigned char because `std::tolower` is undefined for most negative
    // values, which a byte of UTF-8 can be in a plain char.
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}
} // namespace

bool contains(std::string_view identifier)
{
    if (identifier.empty()) {
        return false;
    }
    std::string key = lowered(identifier);
    // `org.kde.konsole.desktop` (23 characters) is cut to the 15 of `org.kde.konsole`; a bare
    // `.desktop` stays whole.
    if (key.size() > 8 && key.ends_with(".desktop")) {
        key.resize(key.size() - 8);
    }
    return std::find(std::begin(table), std::end(table), key) != std::end(table);
}

bool contains(const WindowIdentity& window)
{
    return contains(window.desktopId) || contains(window.wmClass) || contains(window.wmInstance);
}

} // namespace corvane::TerminalApplications
