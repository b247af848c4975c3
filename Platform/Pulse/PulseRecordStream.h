#pragma once

#include "Platform/Pulse/PulseInfo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

struct PulseLoop;

//! What to record and how. Frames always arrive as interleaved 32-bit float at the
//! source's own rate and channel count.
struct PulseRecordRequest {
    std::string source; //!< the source's name (a monitor's name records a sink)
    std::string streamName = "Corvane"; //!< shown by the server's tools
    std::uint32_t latencyMs = 20; //!< the wanted size of each delivered block
};

//! One record stream on the server. Its handlers run on the connection's thread while
//! the connection's lock is held: they must return quickly and never call the connection
//! or close a stream synchronously. Closing (or destroying) the stream waits for a running
//! handler, so none runs after `close()` returns.
class PulseRecordStream {
public:
    //! A block of `frameCount` interleaved frames in `spec`; `hostTime` is the continuous
    //! clock's reading, in nanoseconds, for the block's first frame.
    using DataHandler = std::function<void(const float* frames, std::size_t frameCount,
                                           const PulseSampleSpec& spec, std::uint64_t hostTime)>;
    //! The stream ended by itself: its source went away or the server died. Called once.
    using EndHandler = std::function<void()>;

    struct Core;
    PulseRecordStream(std::shared_ptr<PulseLoop> loop, std::unique_ptr<Core> core);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    //! Disconnects; idempotent. Must not be called from a handler.
    void close();
    //! The stream's source-output index on the server.
    std::uint32_t index() const;
    //! The index of the source it records from.
    std::uint32_t sourceIndex() const;
    //! The frames' shape.
    PulseSampleSpec spec() const;

private:
    std::shared_ptr<PulseLoop> loop_;
    std::unique_ptr<Core> core_;
};

} // namespace corvane
