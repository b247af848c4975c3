#pragma once

#include "Dictation/DictationState.h"
#include "Storage/Date.h"

#include <functional>
#include <optional>
#include <vector>

namespace corvane {

//! What the pill reads of the dictation controller: its observable state, voice bands and
//! recording start, and a way to hear that any of them changed. The composition root fills
//! it from the one `DictationController`; tests script it. Main thread only.
struct PillSource {
    std::function<DictationState()> state;
    std::function<std::vector<float>()> bands;
    std::function<std::optional<Date>()> recordingStartedAt;
    //! Registers a callback run after any of the three changed.
    std::function<void(std::function<void()>)> observe;
};

} // namespace corvane
