#pragma once

#include "Platform/RawKeyEvent.h"
#include "Platform/X11/X11Connection.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace corvane {

//! Hears every key of the X session through XInput2 raw events on the root window, and
//! swallows one key with a passive grab. Key callbacks run on the connection's thread.
class X11KeyListener {
public:
    explicit X11KeyListener(std::shared_ptr<X11Connection> connection);
    ~X11KeyListener();
    X11KeyListener(const X11KeyListener&) = delete;
    X11KeyListener& operator=(const X11KeyListener&) = delete;

    //! Whether the server can tell us every key (XInput 2.2 raw events).
    static bool hasRawEvents(X11Connection& connection);

    //! Starts listening; throws `X11Unavailable` when the server lacks XInput 2 or is gone.
    void start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost);
    void stop();

    //! Grabs `codes` (with any modifiers) so that no other client receives them, releasing
    //! the keys grabbed before and not named now. False when another client holds one.
    bool grab(const std::set<std::uint16_t>& codes);

    //! The keys down right now (XQueryKeymap), in evdev codes.
    std::set<std::uint16_t> keysDown();

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }

private:
    void handle(Display* display, XEvent& event);
    void deliverKey(int keycode, bool down, bool repeatFlag, unsigned long serverTime);

    struct Heard {
        int keycode = 0;
        bool down = false;
        unsigned long time = 0;
        friend bool operator==(const Heard&, const Heard&) = default;
    };

    std::shared_ptr<X11Connection> connection_;
    std::function<void(const RawKeyEvent&)> onKey_;
    int eventHandler_ = 0;
    int lostHandler_ = 0;
    int xiOpcode_ = 0;
    //! Keys down as the raw events tell; a press of a key already down is a repeat.
    std::set<std::uint16_t> down_;
    std::set<std::uint16_t> grabbed_;
    //! The last transitions, to drop the second copy of one (connection thread).
    std::array<Heard, 8> recent_ {};
    std::size_t nextRecent_ = 0;
};

} // namespace corvane
