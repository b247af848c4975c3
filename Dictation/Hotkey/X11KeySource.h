#pragma once

#include "Dictation/Hotkey/KeySource.h"
#include "Platform/X11/X11KeyListener.h"

#include <memory>

namespace corvane {

//! Keys of the X session: XInput 2 raw events, and a passive grab to swallow a key.
class X11KeySource final : public KeySource {
public:
    explicit X11KeySource(std::shared_ptr<X11Connection> connection);

    void start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost) override;
    bool swallow(const std::set<std::uint16_t>& codes) override;
    bool canSwallow() const override { return true; }
    std::set<std::uint16_t> keysDown() override;

private:
    X11KeyListener listener_;
};

} // namespace corvane
