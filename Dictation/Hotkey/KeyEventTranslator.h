#pragma once

#include "Dictation/DictationTrigger.h"
#include "Dictation/KeyEvent.h"

#include <cstdint>
#include <optional>
#include <set>

namespace corvane {

//! Turns raw key transitions (evdev key codes) into the gesture driver's key events.
namespace KeyEventTranslator {

//! True for the modifier keys: Ctrl, Shift, Alt and Super of either side, and fn.
bool isModifier(std::uint16_t code);

//! One transition of `code` (down or up, a repeat or not) while `held` keys are down,
//! for `trigger`, at `time` (seconds of uptime). A modifier trigger reports its own press
//! and release; other modifiers give no event. Tab and the key left of 1 while Ctrl is held
//! (the left Ctrl alone when the trigger is Right Ctrl) give none either.
std::optional<KeyEvent> translate(bool down, std::uint16_t code, bool isAutorepeat, const std::set<std::uint16_t>& held,
                                  const DictationTrigger& trigger, double time);

} // namespace KeyEventTranslator

} // namespace corvane
