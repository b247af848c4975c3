#pragma once

#include "Dictation/DictationCard.h"

#include <QString>

#include <optional>

namespace corvane::CardCopy {

//! The line a result card shows.
QString title(const DictationCard& card);
//! The label of the card's one button; nothing for a card without an action.
std::optional<QString> action(const DictationCard& card);
//! Whether the card takes the mouse (it has an action); the others let clicks through.
inline bool hasAction(const DictationCard& card) { return action(card).has_value(); }

} // namespace corvane::CardCopy
