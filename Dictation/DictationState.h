/*
 * Describes the controller's state as a kind plus the detail that goes with it. The factories fill
 * in neutral values for details that don't apply, and the comparison ignores them, so equal states
 * mean nothing visible has changed.
 */
#pragma once

#include "Dictation/DictationCard.h"
#include "Dictation/DictationMode.h"

namespace corvane {

//! The dictation controller's observable state.
struct DictationState {
    enum class Kind { recording, card, idle, transcribing, inserting };

    // The default matters: `idle` is not the first enumerator, so a zeroed kind would read as
    // `recording`.
    Kind kind = Kind::idle;
    DictationMode mode = DictationMode::hold; //!< meaningful for `recording` only
    DictationCard card;                       //!< meaningful for `card` only

    static DictationState idle() { return {}; }
    static DictationState recording(DictationMode mode) { return { Kind::recording, mode, {} }; }
    static DictationState showing(DictationCard card) { return { Kind::card, DictationMode::hold, card }; }
    static DictationState transcribing() { return { Kind::transcribing, DictationMode::hold, {} }; }
    static DictationState inserting() { return { Kind::inserting, DictationMode::hold, {} }; }

    //! True while recording, transcribing or inserting.
    bool isBusy() const { return kind == Kind::recording || kind == Kind::transcribing || kind == Kind::inserting; }
    //! True while recording or transcribing.
    bool canCancel() const { return kind == Kind::recording || kind == Kind::transcribing; }

    friend bool operator==(const DictationState& a, const DictationState& b)
    {
        if (a.kind != b.kind) {
            return false;
        }
        if (a.kind == Kind::recording) {
            // Hold and hands-free recordings differ, so locking counts as a change.
            return a.mode == b.mode;
        }
        // Two cards are equal when their contents are; for other kinds the same kind is enough.
        return a.kind != Kind::card || a.card == b.card;
    }
};

} // namespace corvane
