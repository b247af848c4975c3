/*
 * Converts delivery modes to and from their raw text.
 */
#pragma once

#include "Base/RawValue.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

//! How a finished dictation reaches the focused application.
enum class DeliveryMode { paste, copyOnly };

inline std::string_view rawValue(DeliveryMode mode)
{
    // Every mode but `paste` comes out as "copyOnly", so a new mode needs its own branch here and
    // an entry in the array below.
    return mode == DeliveryMode::paste ? "paste" : "copyOnly";
}

inline constexpr std::array<DeliveryMode, 2> allDeliveryModes { DeliveryMode::paste, DeliveryMode::copyOnly };

inline std::optional<DeliveryMode> deliveryModeFromRaw(std::string_view raw)
{
    return enumFromRaw(allDeliveryModes, raw);
}

} // namespace corvane
