#pragma once

#include "Base/RawValue.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace corvane {

//! How long dictation history is kept.
enum class HistoryRetention { forever, days30, days7, off };

inline constexpr std::array<HistoryRetention, 4> allHistoryRetentions { HistoryRetention::forever,
                                                                        HistoryRetention::days30,
                                                                        HistoryRetention::days7, HistoryRetention::off };

inline std::string_view rawValue(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::forever: return "forever";
    case HistoryRetention::days30: return "days30";
    case HistoryRetention::days7: return "days7";
    case HistoryRetention::off: return "off";
    }
    return "forever";
}

inline std::optional<HistoryRetention> historyRetentionFromRaw(std::string_view raw)
{
    return enumFromRaw(allHistoryRetentions, raw);
}

} // namespace corvane
