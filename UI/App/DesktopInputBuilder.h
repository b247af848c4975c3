#pragma once

#include "Dictation/Gestures/GestureDriver.h"
#include "Dictation/Hotkey/HotkeyMonitor.h"
#include "Dictation/Insertion/SafeInserter.h"
#include "Dictation/Insertion/TextInserter.h"
#include "Dictation/Insertion/X11Pasteboard.h"
#include "Platform/X11/X11ActiveWindow.h"

#include <asio/any_io_executor.hpp>

#include <memory>
#include <optional>

namespace corvane {

//! The desktop side of dictation: the dictate key, its gestures and typing at the cursor,
//! built once by the composition root. Main thread.
struct DesktopInput {
    //! The X connection (the session's, or XWayland's); null without any X server.
    std::shared_ptr<X11Connection> x11;
    std::unique_ptr<X11Pasteboard> pasteboard;
    //! XTest on X11, a uinput keyboard on Wayland where /dev/uinput is writable; else null.
    std::unique_ptr<KeystrokeSending> keystrokes;
    NoSecureInput secureInput;
    std::unique_ptr<TextInserter> inserter;
    //! What the controller gets: serialised, and copying while typing is unavailable.
    std::unique_ptr<SafeInserter> safeInserter;
    std::unique_ptr<GestureDriver> gestures;
    std::unique_ptr<HotkeyMonitor> hotkey;

    //! Typing into other applications is available to this session.
    bool canType() const { return keystrokes != nullptr; }
    //! Global key events can be heard for the monitor's trigger (input monitoring).
    bool canListen() const { return HotkeyMonitor::canListen(hotkey->trigger(), x11); }
    //! The application with the keyboard focus; none when it cannot be told.
    std::optional<WindowIdentity> focusedApplication() const;
};

//! Builds the desktop pieces. `gestures` are the closures of the gesture driver (the
//! controller's actions and state); the hotkey monitor feeds the driver and is not started.
//! Returns null when no X server can be reached (there is then no clipboard either).
std::unique_ptr<DesktopInput> buildDesktopInput(asio::any_io_executor main, const DictationTrigger& trigger,
                                                GestureDriver::Closures gestures,
                                                std::function<std::optional<DictationMode>()> recordingMode);

} // namespace corvane
