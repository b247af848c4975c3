#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace corvane {

//! What the system does with the fn (globe) key.
enum class FnKeyUsage { doNothing, other };

//! Reads the system's globe-key setting, so that the dictate-key page can warn when the fn
//! key is also taken by the system. Linux has no such setting: it reads as not set, and
//! no warning depends on it.
class FnKeySetting {
public:
    FnKeySetting() = delete;

    //! The key under which the setting is stored.
    static constexpr std::string_view usageKey = "AppleFnUsageType";

    //! `doNothing` only when `defaults` is an object whose "AppleFnUsageType" is the integer
    //! 0; `other` for no defaults, no value, a value of another type or another integer.
    static FnKeyUsage usage(const std::optional<nlohmann::json>& defaults);

    //! The system's keyboard preferences on this platform: none.
    static std::optional<nlohmann::json> systemDefaults() { return std::nullopt; }

    //! Whether the dictate-key page warns about the globe key. The warning needs a real
    //! system setting to point at, so with none it is never shown.
    static bool showsWarning(const std::optional<nlohmann::json>& defaults)
    {
        return defaults.has_value() && usage(defaults) == FnKeyUsage::other;
    }
};

} // namespace corvane
