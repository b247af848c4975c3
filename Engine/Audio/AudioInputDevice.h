#pragma once

#include <functional>
#include <string>

namespace corvane {

//! A microphone the user can choose: identified by the server's persistent source name.
struct AudioInputDevice {
    std::string uid; //!< the source's name, what the settings store
    std::string name; //!< its human description

    bool operator==(const AudioInputDevice&) const = default;
};

} // namespace corvane

template <>
struct std::hash<corvane::AudioInputDevice> {
    std::size_t operator()(const corvane::AudioInputDevice& device) const noexcept
    {
        return std::hash<std::string>()(device.uid) ^ (std::hash<std::string>()(device.name) << 1);
    }
};
