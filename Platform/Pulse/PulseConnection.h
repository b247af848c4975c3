#pragma once

#include "Platform/Pulse/PulseInfo.h"
#include "Platform/Pulse/PulseRecordStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct PulseLoop;

//! The one owner of the connection to the audio server (PulseAudio, or PipeWire's pulse
//! server), with its own thread. Everything else in the system reaches the server through
//! it. When the server dies every stream ends, subscribers hear `disconnected`, and the
//! next query or stream connects again; nothing here blocks for more than a few seconds.
//!
//! Queries block the caller briefly; called from a handler (on the connection's thread)
//! they return nothing instead of deadlocking.
class PulseConnection {
public:
    //! `server` is a server address such as "unix:/run/user/1000/pulse/native"; empty
    //! means the usual lookup (PULSE_SERVER, then the user's own server). Connects lazily.
    explicit PulseConnection(std::string server = {}, std::string clientName = "Corvane");
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    //! Connects when not connected; true when the server answers.
    bool connect();
    bool isConnected() const;

    //! The default source and sink; nothing when the server cannot be reached.
    std::optional<PulseServerInfo> serverInfo();
    //! Every source, monitors included, in the server's order; empty when unreachable.
    std::vector<PulseSource> sources();
    //! Every sink, in the server's order.
    std::vector<PulseSink> sinks();
    //! Every record stream of every client.
    std::vector<PulseSourceOutput> sourceOutputs();

    //! Calls `handler` on the connection's thread for every server event until
    //! `unsubscribe`; also across reconnections. Connects when not connected.
    std::uint64_t subscribe(std::function<void(const PulseEvent&)> handler);
    //! Removes a handler; when it returns the handler is not running and will not run.
    void unsubscribe(std::uint64_t token);

    //! Opens a record stream; nothing when the source does not exist, the server cannot
    //! be reached or the stream does not start. The stream is never moved to another
    //! source by the server: when its source goes, it ends.
    std::unique_ptr<PulseRecordStream> record(const PulseRecordRequest& request,
                                              PulseRecordStream::DataHandler onData,
                                              PulseRecordStream::EndHandler onEnd);

private:
    std::shared_ptr<PulseLoop> loop_;
};

} // namespace corvane
