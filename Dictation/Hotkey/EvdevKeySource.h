#pragma once

#include "Dictation/Hotkey/KeySource.h"
#include "Platform/Evdev/EvdevKeyReader.h"

#include <memory>
#include <vector>

namespace corvane {

//! Keys read straight from the input devices: Wayland sessions and the fn key. It hears
//! but cannot swallow (grabbing a device would take every key of it from the desktop).
class EvdevKeySource final : public KeySource {
public:
    //! The devices to read; empty: the keyboards of /dev/input this user may read.
    explicit EvdevKeySource(std::vector<int> fds = {});

    //! Whether a keyboard can be read here (the input-monitoring permission on Wayland).
    static bool isAvailable();

    void start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost) override;
    bool swallow(const std::set<std::uint16_t>& codes) override { return codes.empty(); }
    bool canSwallow() const override { return false; }
    std::set<std::uint16_t> keysDown() override;

private:
    std::vector<int> fds_;
    std::unique_ptr<EvdevKeyReader> reader_;
};

} // namespace corvane
