#pragma once

#include "Platform/X11/X11Types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

//! Synthetic keys for the X session through XTest, and the keyboard layout through
//! xkbcommon. Connection thread only.
namespace X11Keyboard {

//! Whether this server takes synthetic key events.
bool hasXTest(Display* display);

//! The X keycode that types the keysym `keysym` without modifiers: in the active layout
//! first, then in the other layouts of the keymap. None when no key of any layout does.
std::optional<std::uint8_t> keycodeTyping(Display* display, std::uint32_t keysym);

//! The first X keycode carrying `keysym` at any level (for modifiers such as Control_L).
std::uint8_t keycodeOf(Display* display, std::uint32_t keysym);

//! Presses `modifiers` (X keycodes) in order, taps `key`, releases them in reverse order.
bool sendChord(Display* display, const std::vector<std::uint8_t>& modifiers, std::uint8_t key);

} // namespace X11Keyboard

} // namespace corvane
