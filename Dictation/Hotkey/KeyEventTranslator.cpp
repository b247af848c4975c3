#include "Dictation/Hotkey/KeyEventTranslator.h"

#include <linux/input-event-codes.h>

namespace corvane::KeyEventTranslator {

bool isModifier(std::uint16_t code)
{
    switch (code) {
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
    case KEY_FN: return true;
    default: return false;
    }
}

namespace {
//! Ctrl plays the Command key's role: Ctrl-Tab and Ctrl with the key left of 1 switch
//! windows or tabs and do not count as other keys.
bool isSwitcherChord(std::uint16_t code, const std::set<std::uint16_t>& held, const DictationTrigger& trigger)
{
    if (code != KEY_TAB && code != KEY_GRAVE) {
        return false;
    }
    if (trigger.kind == DictationTrigger::Kind::rightCommand) {
        return held.count(KEY_LEFTCTRL) > 0;
    }
    return held.count(KEY_LEFTCTRL) > 0 || held.count(KEY_RIGHTCTRL) > 0;
}
} // namespace

std::optional<KeyEvent> translate(bool down, std::uint16_t code, bool isAutorepeat, const std::set<std::uint16_t>& held,
                                  const DictationTrigger& trigger, double time)
{
    const std::uint16_t triggerKey = trigger.keyCode();
    if (code == triggerKey) {
        if (isModifier(code)) {
            // A modifier trigger: its own press and release, never a repeat.
            if (down && isAutorepeat) {
                return std::nullopt;
            }
            return down ? KeyEvent::triggerDown(time) : KeyEvent::triggerUp(time);
        }
        if (!down) {
            return KeyEvent::triggerUp(time);
        }
        if (isAutorepeat) {
            return std::nullopt;
        }
        return KeyEvent::triggerDown(time);
    }
    if (!down || isModifier(code)) {
        return std::nullopt;
    }
    if (isSwitcherChord(code, held, trigger)) {
        return std::nullopt;
    }
    if (code == KEY_ESC) {
        return KeyEvent::escapeDown(time);
    }
    return KeyEvent::otherKeyDown(time);
}

} // namespace corvane::KeyEventTranslator
