#pragma once

#include "Platform/RawKeyEvent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace corvane {

//! Where the hotkey monitor hears keys: the X server or the evdev devices.
class KeySource {
public:
    virtual ~KeySource() = default;

    //! Starts listening; throws `HotkeyError` when keys cannot be heard. `onKey` and
    //! `onLost` may run on any thread.
    virtual void start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost) = 0;
    //! Keeps `codes` from reaching other applications (and lets every other key through);
    //! false when this source cannot, or another client holds one of the keys.
    virtual bool swallow(const std::set<std::uint16_t>& codes) = 0;
    //! Whether this source can keep keys from applications at all.
    virtual bool canSwallow() const = 0;
    //! The keys down right now, in evdev codes.
    virtual std::set<std::uint16_t> keysDown() = 0;
};

} // namespace corvane
