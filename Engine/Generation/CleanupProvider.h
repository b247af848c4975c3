/*
 * Names the text-generation providers and converts them to and from their string form.
 */
#pragma once

#include "Base/RawValue.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

//! Which text-generation provider a caller wants.
enum class CleanupProvider { local, claude, openAI };

// The candidates cleanupProviderFromRaw() searches: a new enumerator must be added here and in
// rawValue(), or its string will not convert back.
inline constexpr std::array<CleanupProvider, 3> allCleanupProviders { CleanupProvider::local, CleanupProvider::claude,
                                                                      CleanupProvider::openAI };

inline std::string_view rawValue(CleanupProvider provider)
{
    switch (provider) {
    case CleanupProvider::local: return "local";
    case CleanupProvider::claude: return "claude";
    case CleanupProvider::openAI: return "openAI";
    }
    // Reached just for a value outside the enumerators.
    return "local";
}

inline std::optional<CleanupProvider> cleanupProviderFromRaw(std::string_view raw)
{
    return enumFromRaw(allCleanupProviders, raw);
}

} // namespace corvane
