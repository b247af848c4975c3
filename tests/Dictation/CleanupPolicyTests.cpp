/*
 * Checks two small decisions from tables: which applications CleanupPolicy excludes by identifier,
 * and how FnKeySetting reads a usage out of optional JSON defaults. SCOPED_TRACE names the row
 * that failed.
 */
#include "Dictation/CleanupPolicy.h"
#include "Dictation/FnKeySetting.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CleanupPolicy, ExcludesTerminalsAndChatClientsByExactIdentifier)
{
    for (const char* id : { "gnome-terminal-server", "org.gnome.Terminal", "konsole", "org.kde.konsole", "kitty",
                            "Alacritty", "org.wezfurlong.wezterm", "foot", "xterm", "XTerm", "com.mitchellh.ghostty",
                            "com.gexperts.Tilix", "claude-desktop", "com.openai.chat" }) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(CleanupPolicy::excludes(std::string(id)));
    }
    // Near misses: a trailing space, a longer name and the empty string don't match, so the whole
    // identifier is compared.
    for (const char* id : { "firefox", "org.gnome.TextEditor", "Kitty ", "konsole2", "" }) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(CleanupPolicy::excludes(std::string(id)));
    }
    // Without an identifier the application is not excluded.
    EXPECT_FALSE(CleanupPolicy::excludes(std::nullopt));
}

TEST(FnKeySetting, OnlyTheIntegerZeroMeansDoNothing)
{
    using nlohmann::json;
    // The JSON type counts as well as the value: the string "0" and the floating-point 0.0 give
    // other, just like missing defaults or a missing key.
    const struct {
        std::optional<json> defaults;
        FnKeyUsage usage;
    } cases[] = {
        { std::nullopt, FnKeyUsage::other },
        { json::object(), FnKeyUsage::other },
        { json { { "AppleFnUsageType", 0 } }, FnKeyUsage::doNothing },
        { json { { "AppleFnUsageType", 1 } }, FnKeyUsage::other },
        { json { { "AppleFnUsageType", 3 } }, FnKeyUsage::other },
        { json { { "AppleFnUsageType", "0" } }, FnKeyUsage::other },
        { json { { "AppleFnUsageType", 0.0 } }, FnKeyUsage::other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.defaults ? c.defaults->dump() : "none");
        EXPECT_EQ(FnKeySetting::usage(c.defaults), c.usage);
    }
    // This platform has no globe-key setting, so the page never warns about it.
    EXPECT_FALSE(FnKeySetting::showsWarning(FnKeySetting::systemDefaults()));
}

} // namespace
} // namespace corvane
