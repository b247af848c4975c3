/*
 * Assembles the desktop side of dictation on top of one X11 connection: pasteboard, key sender,
 * inserters, gesture driver and hotkey monitor. The order of construction matters, since later
 * pieces are handed references or pointers to earlier ones. Key events run from the monitor to the
 * gesture driver, which acts through the closures given by the caller. Without an X server the
 * result is null; without a key sender the rest is still built and texts are copied.
 */
#include "UI/App/DesktopInputBuilder.h"

#include "Base/Log.h"
#include "Dictation/Insertion/UinputKeystrokes.h"
#include "Dictation/Insertion/X11Keystrokes.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);

bool isWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type && std::string_view(type) == "wayland") || std::getenv("WAYLAND_DISPLAY") != nullptr;
}
} // namespace

// No connection, no active window and an X server that is unavailable all give the same empty
// answer.
std::optional<WindowIdentity> DesktopInput::focusedApplication() const
{
    if (!x11) {
        return std::nullopt;
    }
    try {
        return x11->call([](Display* display) -> std::optional<WindowIdentity> {
            const auto window = activeWindow(display);
            return window ? windowIdentity(display, *window) : std::nullopt;
        });
    } catch (const X11Unavailable&) {
        return std::nullopt;
    }
}

std::unique_ptr<DesktopInput> buildDesktopInput(asio::any_io_executor main, const DictationTrigger& trigger,
                                                GestureDriver::Closures gestures,
                                                std::function<std::optional<DictationMode>()> recordingMode)
{
    auto desktop = std::make_unique<DesktopInput>();
    try {
        desktop->x11 = X11Connection::open();
    } catch (const X11Unavailable& error) {
        logger.error("No X server: dictations can be neither typed nor copied (%s)", error.what());
        return nullptr;
    }
    desktop->pasteboard = std::make_unique<X11Pasteboard>(desktop->x11);
    if (isWaylandSession()) {
        // XTest would reach only XWayland's own windows.
        if (auto keyboard = UinputKeyboard::create()) {
            desktop->keystrokes = std::make_unique<UinputKeystrokes>(std::move(keyboard));
        }
    } else if (auto xtest = std::make_unique<X11Keystrokes>(desktop->x11); xtest->isAvailable()) {
        desktop->keystrokes = std::move(xtest);
    }
    if (!desktop->keystrokes) {
        logger.notice("Typing into other applications is not available; dictations will be copied");
    }
    // A sender that cannot type is never called: the safe inserter copies first.
    static struct : KeystrokeSending {
        bool sendPaste() override { return false; }
    } noKeys;
    KeystrokeSending& keys = desktop->keystrokes ? *desktop->keystrokes : noKeys;
    desktop->inserter = std::make_unique<TextInserter>(*desktop->pasteboard, keys, desktop->secureInput,
                                                       std::chrono::milliseconds(250));
    // Points at the heap object, whose address stays the same when the unique_ptr is returned. The
    // safe inserter can thus ask canType at the time of use and not once while building.
    auto* raw = desktop.get();
    desktop->safeInserter = std::make_unique<SafeInserter>(*desktop->inserter, [raw] { return raw->canType(); });
    desktop->gestures = std::make_unique<GestureDriver>(main, std::move(gestures));
    auto* driver = desktop->gestures.get();
    // The driver's answer to each key event goes back to the monitor. The second callback asks for
    // the recording mode afresh each time before it syncs the driver with the key's position.
    desktop->hotkey = std::make_unique<HotkeyMonitor>(
        main, trigger, [driver](const KeyEvent& event) { return driver->handle(event); },
        [driver, recordingMode = std::move(recordingMode)](bool down) { driver->sync(recordingMode(), down); },
        HotkeyMonitor::systemSources(desktop->x11));
    return desktop;
}

} // namespace corvane
