#include "Platform/X11/X11KeyListener.h"

#include <X11/Xlib.h>

#include "Base/Clock.h"

#include <X11/extensions/XInput2.h>

#include <array>
#include <chrono>

namespace corvane {

namespace {
//! X keycodes are evdev codes offset by 8 on every server that reads evdev devices.
constexpr int keycodeOffset = 8;

double uptimeSeconds()
{
    return std::chrono::duration<double>(ContinuousClock::now().time_since_epoch()).count();
}
} // namespace

X11KeyListener::X11KeyListener(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

X11KeyListener::~X11KeyListener() { stop(); }

void X11KeyListener::start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost)
{
    stop();
    onKey_ = std::move(onKey);
    xiOpcode_ = connection_->call([](Display* display) {
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
            return 0;
        }
        int major = 2;
        int minor = 0;
        if (XIQueryVersion(display, &major, &minor) != Success) {
            return 0;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask { XIAllMasterDevices, sizeof bits, bits };
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        return opcode;
    });
    if (xiOpcode_ == 0) {
        throw X11Unavailable("the X server has no XInput 2");
    }
    eventHandler_ = connection_->addEventHandler([this](Display* display, XEvent& event) { handle(display, event); });
    lostHandler_ = connection_->addLostHandler(std::move(onLost));
}

void X11KeyListener::stop()
{
    if (eventHandler_ == 0) {
        return;
    }
    connection_->removeEventHandler(eventHandler_);
    connection_->removeLostHandler(lostHandler_);
    eventHandler_ = 0;
    lostHandler_ = 0;
    if (connection_->isLost()) {
        return;
    }
    try {
        grab(std::nullopt);
        connection_->call([](Display* display) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XIEventMask mask { XIAllMasterDevices, sizeof bits, bits };
            XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
            XSync(display, False);
        });
    } catch (const X11Unavailable&) {
        // The server went away meanwhile: nothing is left to release.
    }
}

bool X11KeyListener::grab(std::optional<std::uint16_t> code)
{
    const auto previous = grabbed_;
    grabbed_.reset();
    const int error = connection_->call([previous, code](Display* display) {
        const Window root = DefaultRootWindow(display);
        if (previous) {
            XUngrabKey(display, *previous + keycodeOffset, AnyModifier, root);
        }
        if (!code) {
            return 0;
        }
        return X11Connection::trapErrors(display, [&] {
            XGrabKey(display, *code + keycodeOffset, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
        });
    });
    if (code && error == 0) {
        grabbed_ = code;
    }
    return error == 0;
}

std::set<std::uint16_t> X11KeyListener::keysDown()
{
    return connection_->call([this](Display* display) {
        std::array<char, 32> bits {};
        XQueryKeymap(display, bits.data());
        std::set<std::uint16_t> down;
        for (int keycode = keycodeOffset; keycode < 256; ++keycode) {
            if (bits[keycode / 8] & (1 << (keycode % 8))) {
                down.insert(static_cast<std::uint16_t>(keycode - keycodeOffset));
            }
        }
        down_ = down; // after a gap, the real state is the new base for repeats
        return down;
    });
}

void X11KeyListener::handle(Display* display, XEvent& event)
{
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) {
        return;
    }
    if (event.xcookie.evtype != XI_RawKeyPress && event.xcookie.evtype != XI_RawKeyRelease) {
        return;
    }
    if (!XGetEventData(display, &event.xcookie)) {
        return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const bool down = event.xcookie.evtype == XI_RawKeyPress;
    if (raw->detail >= keycodeOffset && raw->detail < 256) {
        RawKeyEvent key;
        key.code = static_cast<std::uint16_t>(raw->detail - keycodeOffset);
        key.down = down;
        key.time = uptimeSeconds();
        if (down) {
            key.repeat = (raw->flags & XIKeyRepeat) != 0 || !down_.insert(key.code).second;
        } else {
            down_.erase(key.code);
        }
        if (onKey_) {
            onKey_(key);
        }
    }
    XFreeEventData(display, &event.xcookie);
}

} // namespace corvane
