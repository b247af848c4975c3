#pragma once

#include <cstdint>

namespace corvane {

//! One key transition as an input back end hears it, in evdev key codes.
struct RawKeyEvent {
    //! The evdev key code (an X keycode minus 8).
    std::uint16_t code = 0;
    bool down = false;
    //! A key-down the keyboard sent again because the key is held.
    bool repeat = false;
    //! The system uptime at the event, in seconds (the continuous clock).
    double time = 0;
};

} // namespace corvane
