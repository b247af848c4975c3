#pragma once

#include <optional>
#include <string_view>

namespace corvane {

//! How a finished dictation reaches the focused application.
enum class DeliveryMode { paste, copyOnly };

inline std::string_view rawValue(DeliveryMode mode)
{
    return mode == DeliveryMode::paste ? "paste" : "copyOnly";
}

inline std::optional<DeliveryMode> deliveryModeFromRaw(std::string_view raw)
{
    if (raw == "paste") {
        return DeliveryMode::paste;
    }
    if (raw == "copyOnly") {
        return DeliveryMode::copyOnly;
    }
    return std::nullopt;
}

} // namespace corvane
