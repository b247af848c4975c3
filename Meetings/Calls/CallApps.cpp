/*
 * Maps process and desktop identities to display names through one fixed table. name() scans the
 * rows in order and stops at the first that fits; names() runs it over a set and gathers the
 * results in another set, so "chrome" and "google-chrome" together count as one "Google Chrome".
 */
#include "Meetings/Calls/CallApps.h"

namespace corvane {

const std::vector<CallApps::Row>& CallApps::table()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The rows hold views, which is fine for string literals; a row made from a
    // temporary string would dangle.
    static const std::vector<Row> rows {
        { "zoom", "Zoom" },
        { "ZoomWebinar", "Zoom" },
        { "us.zoom.Zoom", "Zoom" },
        { "teams-for-linux", "Microsoft Teams" },
        { "com.github.IsmaelMartinez.teams_for_linux", "Microsoft Teams" },
        { "teams", "Microsoft Teams" },
        { "slack", "Slack" },
        { "com.slack.Slack", "Slack" },
        { "skypeforlinux", "Skype" },
        { "com.skype.Client", "Skype" },
        { "discord", "Discord" },
        { "Discord", "Discord" },
        { "com.discordapp.Discord", "Discord" },
        { "webex", "Webex" },
        { "CiscoCollabHost", "Webex" },
        { "chrome", "Google Chrome" },
        { "google-chrome", "Google Chrome" },
        { "com.google.Chrome", "Google Chrome" },
        { "firefox", "Firefox" },
        { "firefox-bin", "Firefox" },
        { "firefox-esr", "Firefox" },
        { "org.mozilla.firefox", "Firefox" },
        { "chromium", "Chromium" },
        { "chromium-browser", "Chromium" },
        { "org.chromium.Chromium", "Chromium" },
        { "msedge", "Microsoft Edge" },
        { "microsoft-edge", "Microsoft Edge" },
        { "com.microsoft.Edge", "Microsoft Edge" },
        { "brave", "Brave" },
        { "brave-browser", "Brave" },
        { "com.brave.Browser", "Brave" },
        { "vivaldi-bin", "Vivaldi" },
        { "vivaldi", "Vivaldi" },
        { "com.vivaldi.Vivaldi", "Vivaldi" },
        { "opera", "Opera" },
        { "com.opera.Opera", "Opera" },
        { "zen", "Zen" },
        { "zen-bin", "Zen" },
        { "app.zen_browser.zen", "Zen" },
        { "waterfox", "Waterfox" },
        { "net.waterfox.waterfox", "Waterfox" },
    };
    return rows;
}

std::optional<std::string> CallApps::name(std::string_view identifier)
{
    for (const auto& row : table()) {
        // "zoom.real" fits the row "zoom" because a dot follows the prefix, while
        // "teams-for-linux" does not fit "teams". The size test must come first, as it keeps the
        // index below within the identifier. A row that is a dotted prefix of a longer identifier
        // would hide that one if listed before it.
        if (identifier == row.identifier
            || (identifier.size() > row.identifier.size() && identifier.starts_with(row.identifier)
                && identifier[row.identifier.size()] == '.')) {
            return std::string(row.name);
        }
    }
    return std::nullopt;
}

std::set<std::string> CallApps::names(const std::set<std::string>& identifiers)
{
    std::set<std::string> found;
    for (const auto& identifier : identifiers) {
        // The qualification is needed: the new variable `name` already hides the function inside
        // its own initializer.
        if (auto name = CallApps::name(identifier)) {
            found.insert(std::move(*name));
        }
    }
    return found;
}

} // namespace corvane
