/*
 * Ties the model identifiers to their raw strings in both directions.
 */
#pragma once

#include "Base/RawValue.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

//! The on-device models; the raw value is also the model's folder name inside "Models".
enum class ModelID { parakeetV3, vad, whisper, cleanup, speakers, notes };

// A new enumerator belongs here and in the switch of rawValue; left out here, its string would not
// be offered to the lookup in modelIDFromRaw.
inline constexpr std::array<ModelID, 6> allModelIDs { ModelID::parakeetV3, ModelID::vad,      ModelID::whisper,
                                                      ModelID::cleanup,    ModelID::speakers, ModelID::notes };

// The views cover string literals, so data() is null-terminated, as the %s logging in ModelManager
// requires.
inline std::string_view rawValue(ModelID id)
{
    switch (id) {
    case ModelID::parakeetV3: return "parakeetV3";
    case ModelID::vad: return "vad";
    case ModelID::whisper: return "whisper";
    case ModelID::cleanup: return "cleanup";
    case ModelID::speakers: return "speakers";
    case ModelID::notes: return "notes";
    }
    return "";
}

inline std::optional<ModelID> modelIDFromRaw(std::string_view raw)
{
    return enumFromRaw(allModelIDs, raw);
}

} // namespace corvane
