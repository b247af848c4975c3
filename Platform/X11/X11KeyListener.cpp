#include "Platform/X11/X11KeyListener.h"

#include <X11/Xlib.h>

#include "Base/Clock.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <array>
#include <cstdio>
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

bool X11KeyListener::hasRawEvents(X11Connection& connection)
{
    try {
        return connection.call([](Display* display) {
            int opcode = 0;
            int event = 0;
            int error = 0;
            int major = 2;
            int minor = 2;
            return XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
                   XIQueryVersion(display, &major, &minor) == Success && (major > 2 || minor >= 2);
        });
    } catch (const X11Unavailable&) {
        return false;
    }
}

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
        int minor = 2; // from 2.1 on, raw events arrive during grabs too (our own among them)
        if (XIQueryVersion(display, &major, &minor) != Success) {
            return 0;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask { XIAllMasterDevices, sizeof bits, bits };
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        // Held keys repeat as presses only, not as release and press pairs.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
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
        grab({});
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

bool X11KeyListener::grab(const std::set<std::uint16_t>& codes)
{
    const auto previous = grabbed_;
    const auto failed = connection_->call([previous, codes](Display* display) {
        const Window root = DefaultRootWindow(display);
        for (auto code : previous) {
            if (!codes.count(code)) {
                XUngrabKey(display, code + keycodeOffset, AnyModifier, root);
            }
        }
        std::set<std::uint16_t> refused;
        for (auto code : codes) {
            if (previous.count(code)) {
                continue;
            }
            const int error = X11Connection::trapErrors(display, [&] {
                XGrabKey(display, code + keycodeOffset, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
            });
            if (error != 0) {
                refused.insert(code);
            }
        }
        XFlush(display);
        return refused;
    });
    grabbed_.clear();
    for (auto code : codes) {
        if (!failed.count(code)) {
            grabbed_.insert(code);
        }
    }
    return failed.empty();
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
    // While our passive grab is active (the trigger held) the server sends the keys to us as
    // core events and stops the raw ones; the grab's first press comes both ways.
    if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.window == DefaultRootWindow(display)) {
        deliverKey(event.xkey.keycode, event.type == KeyPress, false, event.xkey.time);
        return;
    }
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
    deliverKey(raw->detail, event.xcookie.evtype == XI_RawKeyPress, (raw->flags & XIKeyRepeat) != 0, raw->time);
    XFreeEventData(display, &event.xcookie);
}

void X11KeyListener::deliverKey(int keycode, bool down, bool repeatFlag, unsigned long serverTime)
{
    if (keycode < keycodeOffset || keycode > 255) {
        return;
    }
    const Heard heard { keycode, down, serverTime };
    if (std::find(recent_.begin(), recent_.end(), heard) != recent_.end()) {
        return; // the same transition seen as a raw and as a core event
    }
    recent_[nextRecent_++ % recent_.size()] = heard;
    RawKeyEvent key;
    key.code = static_cast<std::uint16_t>(keycode - keycodeOffset);
    key.down = down;
    key.time = uptimeSeconds();
    if (down) {
        key.repeat = repeatFlag || !down_.insert(key.code).second;
    } else if (down_.erase(key.code) == 0) {
        return; // a release we never saw pressed
    }
    if (onKey_) {
        onKey_(key);
    }
}

} // namespace corvane
