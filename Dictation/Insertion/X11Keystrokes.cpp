/*
 * Sends the paste as a synthetic X key chord. The key, the focused window and the modifiers are
 * worked out anew for each paste, so a change of layout or focus is followed. Both methods do
 * their X work inside `connection_->call` and turn `X11Unavailable` into false.
 */
#include "Dictation/Insertion/X11Keystrokes.h"

#include "Base/Log.h"
#include "Dictation/Insertion/TerminalApplications.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Platform/X11/X11Keyboard.h"

#include <X11/keysym.h>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);
//! The "v" key of a US layout (evdev KEY_V plus 8), when no layout has "v".
constexpr std::uint8_t usVKeycode = 55;
} // namespace

X11Keystrokes::X11Keystrokes(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

bool X11Keystrokes::isAvailable()
{
    try {
        return connection_->call([](Display* display) { return X11Keyboard::hasXTest(display); });
    } catch (const X11Unavailable&) {
        return false;
    }
}

bool X11Keystrokes::sendPaste()
{
    try {
        return connection_->call([](Display* display) {
            std::uint8_t key = usVKeycode;
            // Searched by what the key types, because layouts such as Dvorak have "v" in another
            // place than the US one.
            if (auto found = X11Keyboard::keycodeTyping(display, XK_v)) {
                key = *found;
            } else {
                logger.error("No key types \"v\" in the keyboard layout; pasting with the US layout's key");
            }
            std::vector<std::uint8_t> modifiers { X11Keyboard::keycodeOf(display, XK_Control_L) };
            const auto window = activeWindow(display);
            // With no active window or no identity the chord stays plain Ctrl+V.
            const auto identity = window ? windowIdentity(display, *window) : std::nullopt;
            if (identity && TerminalApplications::contains(*identity)) {
                // Terminals commonly leave Ctrl+V to the program running in them and paste on
                // Ctrl+Shift+V.
                modifiers.push_back(X11Keyboard::keycodeOf(display, XK_Shift_L));
            }
            return X11Keyboard::sendChord(display, modifiers, key);
        });
    } catch (const X11Unavailable&) {
        logger.error("The paste keys could not be sent: the X server is gone");
        return false;
    }
}

} // namespace corvane
