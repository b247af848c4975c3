#pragma once

namespace corvane {

//! One key event the hotkey monitor hands to the gesture driver.
struct KeyEvent {
    enum class Kind { triggerDown, triggerUp, otherKeyDown, escapeDown };

    Kind kind = Kind::triggerDown;
    //! The system uptime of the event, in seconds (the continuous clock).
    double time = 0;

    static KeyEvent triggerDown(double t) { return { Kind::triggerDown, t }; }
    static KeyEvent triggerUp(double t) { return { Kind::triggerUp, t }; }
    static KeyEvent otherKeyDown(double t) { return { Kind::otherKeyDown, t }; }
    static KeyEvent escapeDown(double t) { return { Kind::escapeDown, t }; }

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

} // namespace corvane
