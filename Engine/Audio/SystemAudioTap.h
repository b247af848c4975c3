#pragma once

#include "Base/Actor.h"
#include "Base/Clock.h"
#include "Base/Task.h"
#include "Engine/Audio/AudioStreaming.h"
#include "Engine/Audio/StallCheck.h"
#include "Platform/Pulse/PulseInfo.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

class AudioResampler;
class PulseConnection;
class PulseRecordStream;

//! Captures what the other applications play (the remote side of a call) as 16 kHz mono
//! chunks: a record stream on the monitor of the default output. It follows the default
//! output: when that output changes, changes its shape or goes away, or when no audio
//! arrives for about a second, the stream is rebuilt, at most once every `rebuildSpacing`.
//! A rebuild that fails closes the tap and calls `onInterruption` once.
//!
//! The monitor carries everything the output plays; the server offers no way to leave
//! one client out of it, so our own playback (none during a meeting) is included.
//!
//! Must be owned by a `std::shared_ptr`; one tap per meeting. Members run on the actor's
//! strand; the chunk callback runs on the connection's thread under the tap's lock.
class SystemAudioTap final : public Actor, public AudioStreaming, public std::enable_shared_from_this<SystemAudioTap> {
public:
    //! The tap's clock and timers, injectable so tests need not wait for them.
    struct Timing {
        const Clock* clock = &SystemClock::shared();
        Sleeper sleeper = realSleeper();
        Duration watchdogPeriod = std::chrono::milliseconds(500);
        Duration rebuildSpacing = std::chrono::seconds(2);
    };

    //! The shape of the output the stream was built on; a change of it rebuilds.
    struct OutputShape {
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        bool operator==(const OutputShape&) const = default;
    };

    SystemAudioTap(std::shared_ptr<PulseConnection> connection, Timing timing);
    explicit SystemAudioTap(std::shared_ptr<PulseConnection> connection);
    ~SystemAudioTap() override;

    //! Closes any earlier build, then builds on the default output. Throws
    //! `SystemAudioError` or `AudioError` `unreadable` when it cannot.
    asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel,
                                InterruptionCallback onInterruption) override;
    //! Delivers the converter's tail (stamped with the previous chunk's time) and closes.
    asio::awaitable<void> stopStreaming() override;
    asio::awaitable<void> stop() { return stopStreaming(); }

private:
    struct State;
    struct Capture;

    void open();
    void buildDevice();
    void destroyDevice();
    void listen();
    void unlisten();
    void close();
    void propertyChanged(const PulseEvent& event);
    void queueRebuild(std::string reason);
    void rebuild(const std::string& reason);
    void startWatchdog();
    void watchdogTick();
    std::optional<OutputShape> shapeOf(const std::string& sink) const;
    void post(std::function<void(SystemAudioTap&)> work);
    //! Runs `work` on the strand if the object still exists then. Safe on the
    //! connection's thread: it never holds the object there, so the object is never
    //! destroyed inside a callback of its own stream.
    static void post(std::weak_ptr<SystemAudioTap> weak, const asio::any_io_executor& strand,
                     std::function<void(SystemAudioTap&)> work);

    std::shared_ptr<PulseConnection> connection_;
    Timing timing_;
    std::shared_ptr<State> state_; //!< host time, stall check and skip count, behind its lock
    std::shared_ptr<Capture> capture_; //!< converter and callbacks of the current build
    bool built_ = false; //!< a build exists (the stream may have ended since)
    std::string outputName_;
    std::uint32_t outputIndex_ = 0;
    OutputShape outputShape_;
    std::unique_ptr<PulseRecordStream> stream_;
    std::optional<std::uint64_t> subscription_;
    TaskHandle watchdog_;
    TaskHandle rebuildTask_; //!< the queued rebuild's wait
    Instant lastBuild_;
    bool rebuildQueued_ = false;
    ChunkCallback onChunk_;
    LevelCallback onLevel_;
    InterruptionCallback onInterruption_;
};

} // namespace corvane
