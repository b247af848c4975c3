#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

//! The shape of the frames a record stream delivers: always 32-bit float, interleaved.
struct PulseSampleSpec {
    std::uint32_t rate = 0; //!< frames per second
    std::uint8_t channels = 0; //!< interleaved channels per frame
    bool operator==(const PulseSampleSpec&) const = default;
};

//! An audio source of the server: a microphone, a line input or the monitor of a sink.
struct PulseSource {
    std::uint32_t index = 0; //!< the server's object index; changes when the source is recreated
    std::string name; //!< the persistent name, stable across restarts of the server
    std::string description; //!< the human name
    bool isMonitor = false; //!< true for the monitor of a sink (what the sink plays)
    std::string bus; //!< the "device.bus" property ("bluetooth", "usb", "pci", ...); empty when absent
    PulseSampleSpec spec; //!< the source's own rate and channel count
};

//! An output of the server.
struct PulseSink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitorSource; //!< name of the source that records what this sink plays
    PulseSampleSpec spec;
};

//! A record stream of some client: which process is capturing from which source.
struct PulseSourceOutput {
    std::uint32_t index = 0; //!< the stream's object index
    std::uint32_t source = 0; //!< index of the source it records from
    bool corked = false; //!< paused: connected but not capturing now
    std::optional<std::int32_t> pid; //!< "application.process.id", when the client told it
    std::string binary; //!< "application.process.binary"; empty when absent
};

//! The server-wide defaults.
struct PulseServerInfo {
    std::string defaultSource; //!< name of the default input
    std::string defaultSink; //!< name of the default output
};

//! A change the server reported, or the loss of the server itself. Delivered on the
//! connection's thread.
struct PulseEvent {
    enum class Kind {
        sourceAdded, sourceRemoved, sourceChanged,
        sinkAdded, sinkRemoved, sinkChanged,
        sourceOutputAdded, sourceOutputRemoved,
        serverChanged, //!< the default source or sink (or other server settings) changed
        disconnected, //!< the server went away or refused us; every stream has ended
    };
    Kind kind;
    std::uint32_t index = 0; //!< the object the event is about (none for server events)
};

} // namespace corvane
