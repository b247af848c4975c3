/*
 * Adapts the X11 key listener to the key source interface and keeps `X11Unavailable` from its
 * callers: `start` rethrows it as `HotkeyTapUnavailable` with the same message, while the other
 * two calls turn it into a plain result.
 */
#include "Dictation/Hotkey/X11KeySource.h"

#include "Dictation/Hotkey/HotkeyError.h"

namespace corvane {

X11KeySource::X11KeySource(std::shared_ptr<X11Connection> connection) : listener_(std::move(connection)) {}

void X11KeySource::start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost)
{
    try {
        listener_.start(std::move(onKey), std::move(onLost));
    } catch (const X11Unavailable& error) {
        throw HotkeyTapUnavailable(error.what());
    }
}

bool X11KeySource::swallow(const std::set<std::uint16_t>& codes)
{
    try {
        return listener_.grab(codes);
    } catch (const X11Unavailable&) {
        return false;
    }
}

std::set<std::uint16_t> X11KeySource::keysDown()
{
    try {
        return listener_.keysDown();
    } catch (const X11Unavailable&) {
        // An empty set can also mean a lost connection, not just that no key is held.
        return {};
    }
}

} // namespace corvane
