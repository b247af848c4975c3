#pragma once

#include "Engine/Audio/AudioInputDevice.h"
#include "Platform/Pulse/PulseInfo.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class PulseConnection;

//! The microphones of the audio server: its sources without the monitors of outputs.
//! Queries are synchronous and brief; nothing here throws or logs, and an unreachable
//! server reads as no devices.
class AudioInputDevices {
public:
    explicit AudioInputDevices(std::shared_ptr<PulseConnection> connection);
    ~AudioInputDevices();
    AudioInputDevices(const AudioInputDevices&) = delete;
    AudioInputDevices& operator=(const AudioInputDevices&) = delete;

    //! The choosable microphones, in the server's order.
    std::vector<AudioInputDevice> list() const;
    //! The server's default input, when it names a source that exists and is not the
    //! monitor of an output.
    std::optional<std::string> defaultUID() const;
    //! Calls `onChange` on `executor` after every change of the device list or of the
    //! default input, for the life of this object. Call once.
    void observe(asio::any_io_executor executor, std::function<void()> onChange);
    //! The source with that name (monitors included), if present.
    std::optional<PulseSource> source(const std::string& uid) const;
    //! Whether the source is a Bluetooth device (its "device.bus" is "bluetooth").
    static bool isBluetooth(const PulseSource& source);

private:
    std::shared_ptr<PulseConnection> connection_;
    std::optional<std::uint64_t> subscription_;
};

} // namespace corvane
