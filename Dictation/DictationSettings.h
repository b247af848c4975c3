#pragma once

#include "Dictation/DeliveryMode.h"
#include "Engine/Speech/Language.h"
#include "Storage/HistoryRetention.h"

#include <optional>

namespace corvane {

//! The preferences one dictation works with, taken when it starts.
struct DictationSettings {
    bool spokenPunctuation = true;
    bool cleanupEnabled = false;
    DeliveryMode deliveryMode = DeliveryMode::paste;
    bool restoreClipboard = true;
    std::optional<Language> language;
    HistoryRetention retention = HistoryRetention::forever;

    friend bool operator==(const DictationSettings&, const DictationSettings&) = default;
};

} // namespace corvane
