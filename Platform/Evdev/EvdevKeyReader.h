#pragma once

#include "Platform/RawKeyEvent.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

//! Reads key events from evdev file descriptors (keyboards under /dev/input, or any file
//! that delivers `struct input_event` records as the kernel does) on a thread of its own.
class EvdevKeyReader {
public:
    //! Takes ownership of `fds`. `onKey` and `onLost` run on the reader's thread; `onLost`
    //! once every descriptor has hung up or failed.
    EvdevKeyReader(std::vector<int> fds, std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost);
    ~EvdevKeyReader();
    EvdevKeyReader(const EvdevKeyReader&) = delete;
    EvdevKeyReader& operator=(const EvdevKeyReader&) = delete;

    //! Opens the keyboards of /dev/input that this user may read (libevdev tells a keyboard
    //! by its keys); empty without access, which reads as input monitoring not granted.
    static std::vector<int> openKeyboards();

    //! The keys down on the devices (EVIOCGKEY), for resynchronising after a gap.
    std::vector<std::uint16_t> keysDown() const;

private:
    void run();

    std::vector<int> fds_;
    std::function<void(const RawKeyEvent&)> onKey_;
    std::function<void()> onLost_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_ { false };
    std::thread thread_;
};

} // namespace corvane
