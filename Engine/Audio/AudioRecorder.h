#pragma once

#include "Base/Actor.h"
#include "Base/Clock.h"
#include "Base/Task.h"
#include "Engine/Audio/AudioRecording.h"
#include "Engine/Audio/AudioStreaming.h"
#include "Engine/Audio/StallCheck.h"
#include "Platform/Pulse/PulseInfo.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class AudioResampler;
class PulseConnection;
class PulseRecordStream;
class VoiceBands;

//! Captures one microphone of the audio server as 16 kHz mono float, for dictation
//! (`AudioRecording`: every sample at the stop, voice bands meanwhile) and for meetings
//! (`AudioStreaming`: chunks with host times and levels, a stall watchdog). It follows
//! device changes by itself, restarting on whichever source then resolves (the default
//! input when the chosen one is gone), and gives up after more than five counted
//! restarts in one recording. A Bluetooth microphone stays open for a while after a
//! recording stops, so the next dictation starts without the headset switching profiles.
//!
//! Must be owned by a `std::shared_ptr` (its timers and listeners hold it weakly). Every
//! member runs on the actor's strand; capture callbacks run on the connection's thread.
class AudioRecorder final : public Actor,
                            public AudioRecording,
                            public AudioStreaming,
                            public std::enable_shared_from_this<AudioRecorder> {
public:
    using InterruptionCallback = AudioRecording::InterruptionCallback;
    using BandsCallback = AudioRecording::BandsCallback;
    using ChunkCallback = AudioStreaming::ChunkCallback;
    using LevelCallback = AudioStreaming::LevelCallback;

    //! The recorder's timers, injectable so tests need not wait for them.
    struct Timing {
        Sleeper sleeper = realSleeper(); //!< sleeps of the watchdog and the hold timer
        Duration watchdogPeriod = std::chrono::milliseconds(500);
        Duration bluetoothHold = std::chrono::seconds(10);
    };

    //! `inputUID` names the wanted source; none means the server's default input.
    AudioRecorder(std::shared_ptr<PulseConnection> connection, std::optional<std::string> inputUID, Timing timing);
    explicit AudioRecorder(std::shared_ptr<PulseConnection> connection,
                           std::optional<std::string> inputUID = std::nullopt);
    ~AudioRecorder() override;

    //! Changes the wanted source; a running recording moves to it (not counted as a
    //! restart) when it resolves to another source than the one open.
    asio::awaitable<void> setInput(std::optional<std::string> uid);

    //! Dictation: accumulate samples, with voice bands.
    asio::awaitable<void> start(BandsCallback onBands, InterruptionCallback onInterruption) override;
    //! Meetings: chunks and levels, with the stall watchdog.
    asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel,
                                InterruptionCallback onInterruption) override;
    //! The common start: any callback may be empty; a chunk callback turns the watchdog
    //! on. A start while running first ends the running recording. Throws `AudioError`
    //! `microphoneUnavailable` and stays idle when no source opens.
    asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel, BandsCallback onBands,
                                InterruptionCallback onInterruption);

    //! Ends the recording and returns every accumulated sample, the converter's tail too.
    asio::awaitable<std::vector<float>> stop() override;
    //! Ends the recording; the converter's tail goes out as one last chunk stamped with
    //! the previous chunk's host time.
    asio::awaitable<void> stopStreaming() override;
    //! Ends the recording and drops everything, without draining the converter.
    asio::awaitable<void> cancel() override;

private:
    struct Input {
        std::uint32_t source = 0;
        std::string name;
        PulseSampleSpec spec;
        bool bluetooth = false;
        bool operator==(const Input& other) const
        {
            return source == other.source && name == other.name && spec == other.spec;
        }
    };
    struct Shared;
    struct Capture;

    void beginRecording(ChunkCallback onChunk, LevelCallback onLevel, BandsCallback onBands,
                        InterruptionCallback onInterruption);
    std::vector<float> endRecording(bool drain);
    std::optional<Input> resolve() const;
    void open();
    void close();
    void listen();
    void unlisten();
    void deviceChanged(std::int64_t generation);
    void streamEnded(std::int64_t generation, std::uint64_t opening);
    void restart(std::int64_t generation, bool counted);
    void giveUp();
    void flush(const std::shared_ptr<Capture>& capture, const ChunkCallback& onChunk);
    void holdBluetooth(const std::optional<Input>& input);
    void releaseHold();
    void stopIO();
    void startWatchdog();
    void watchdogTick(std::int64_t generation);
    void post(std::function<void(AudioRecorder&)> work);
    //! Runs `work` on the strand if the object still exists then. Safe on the
    //! connection's thread: it never holds the object there, so the object is never
    //! destroyed inside a callback of its own stream.
    static void post(std::weak_ptr<AudioRecorder> weak, const asio::any_io_executor& strand,
                     std::function<void(AudioRecorder&)> work);

    std::shared_ptr<PulseConnection> connection_;
    std::optional<std::string> inputUID_;
    Timing timing_;

    std::shared_ptr<Shared> shared_; //!< samples, last host time and stall check, each behind its lock
    std::shared_ptr<Capture> capture_; //!< the converter and callbacks of the source now open
    std::optional<Input> opened_;
    std::unique_ptr<PulseRecordStream> stream_;
    std::uint64_t openings_ = 0; //!< grows at every opening; a stream's end notice carries it
    std::optional<std::uint64_t> subscription_;

    std::unique_ptr<PulseRecordStream> hold_; //!< the Bluetooth hold's stream that discards its audio
    std::string holdSource_;
    TaskHandle holdRelease_;
    std::uint64_t holdTimers_ = 0;

    ChunkCallback onChunk_;
    LevelCallback onLevel_;
    BandsCallback onBands_;
    InterruptionCallback onInterruption_;
    TaskHandle watchdog_;
    bool running_ = false;
    std::int64_t generation_ = 0;
    std::int64_t restarts_ = 0;
};

} // namespace corvane
