/*
 * Captures one microphone, converts it to the engine's format and either collects the samples
 * until the stop or hands them out as chunks. The public members queue their work through
 * `isolated`; the capture callback runs apart from them and touches only `Shared` and its own
 * `Capture`, never the recorder. Device events, stream ends and watchdog ticks come back as tasks
 * holding weak pointers, and they lead to `restart`, which swaps the stream while the recording
 * goes on. Generation and opening numbers let such tasks recognise that they are out of date. A
 * Bluetooth microphone is kept open for a while after its capture closes.
 */
#include "Engine/Audio/AudioRecorder.h"

#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioLog.h"
#include "Engine/Audio/AudioResampler.h"
#include "Engine/Audio/LevelMeter.h"
#include "Engine/Audio/VoiceBands.h"
#include "Platform/Pulse/PulseConnection.h"

namespace corvane {

//! State the capture thread shares with the actor. Lock order: `sampleLock`, then
//! `hostLock`; `stallLock` is always taken alone.
struct AudioRecorder::Shared {
    std::mutex sampleLock;
    // Filled only when the recording has no chunk callback; `endRecording` takes it over.
    std::vector<float> samples;
    std::mutex hostLock;
    // Stamped with each block handed out as a chunk, and reused for the converter's tail; 0 until
    // a first block arrives.
    std::uint64_t lastHostTime = 0;
    std::mutex stallLock;
    // Fed by the capture callback, ticked by the watchdog and rearmed at each opening.
    StallCheck stall { 2, 4 };
};

//! What one opening's capture callback uses, fixed when the source opens.
struct AudioRecorder::Capture {
    std::shared_ptr<AudioResampler> resampler;
    // The resampler was built for this format, so blocks in another one are dropped.
    PulseSampleSpec spec;
    ChunkCallback onChunk;
    LevelCallback onLevel;
    BandsCallback onBands;
    // Set only when there is a bands callback.
    std::unique_ptr<VoiceBands> bands;
};

namespace {

[[noreturn]] void unavailable()
{
    throw AudioError(AudioError::Code::microphoneUnavailable);
}


} // namespace

AudioRecorder::AudioRecorder(std::shared_ptr<PulseConnection> connection, std::optional<std::string> inputUID,
                             Timing timing)
    : connection_(std::move(connection)), inputUID_(std::move(inputUID)), timing_(std::move(timing)),
      shared_(std::make_shared<Shared>())
{
}

AudioRecorder::AudioRecorder(std::shared_ptr<PulseConnection> connection, std::optional<std::string> inputUID)
    : AudioRecorder(std::move(connection), std::move(inputUID), Timing {})
{
}

AudioRecorder::~AudioRecorder()
{
    // The tasks hold weak pointers, so one that still wakes cannot reach the dying object;
    // cancelling just ends them sooner.
    watchdog_.cancel();
    holdRelease_.cancel();
    unlisten();
}

// MARK: public members, on the strand

asio::awaitable<void> AudioRecorder::setInput(std::optional<std::string> uid)
{
    return isolated<void>([this, uid = std::move(uid)]() -> asio::awaitable<void> {
        if (uid == inputUID_) {
            co_return;
        }
        inputUID_ = uid;
        if (!running_) {
            co_return;
        }
        // Compares what the choice resolves to, not the names: picking by name the source that is
        // already open as the default leaves the stream alone. The user's own switch does not
        // count towards the restart limit.
        if (resolve() != opened_) {
            restart(generation_, false);
        }
    });
}

asio::awaitable<void> AudioRecorder::start(BandsCallback onBands, InterruptionCallback onInterruption)
{
    return start(ChunkCallback {}, LevelCallback {}, std::move(onBands), std::move(onInterruption));
}

asio::awaitable<void> AudioRecorder::start(ChunkCallback onChunk, LevelCallback onLevel,
                                           InterruptionCallback onInterruption)
{
    return start(std::move(onChunk), std::move(onLevel), BandsCallback {}, std::move(onInterruption));
}

asio::awaitable<void> AudioRecorder::start(ChunkCallback onChunk, LevelCallback onLevel, BandsCallback onBands,
                                           InterruptionCallback onInterruption)
{
    return isolated<void>([=, this]() -> asio::awaitable<void> {
        beginRecording(onChunk, onLevel, onBands, onInterruption);
        co_return;
    });
}

asio::awaitable<std::vector<float>> AudioRecorder::stop()
{
    return isolated<std::vector<float>>([this]() -> asio::awaitable<std::vector<float>> {
        co_return endRecording(true);
    });
}

asio::awaitable<void> AudioRecorder::stopStreaming()
{
    return isolated<void>([this]() -> asio::awaitable<void> {
        endRecording(true);
        co_return;
    });
}

asio::awaitable<void> AudioRecorder::cancel()
{
    return isolated<void>([this]() -> asio::awaitable<void> {
        endRecording(false);
        co_return;
    });
}

// MARK: recording

void AudioRecorder::beginRecording(ChunkCallback onChunk, LevelCallback onLevel, BandsCallback onBands,
                                   InterruptionCallback onInterruption)
{
    // Starting over a running recording ends it first: its tail goes to its own chunk callback,
    // and samples it had collected are dropped. The capture and callback are copied beforehand
    // because `stopIO` clears `onChunk_` and the new opening replaces `capture_`.
    if (running_) {
        auto kept = capture_;
        auto keptChunk = onChunk_;
        stopIO();
        flush(kept, keptChunk);
        std::lock_guard guard(shared_->sampleLock);
        shared_->samples.clear();
    }
    // From here on, tasks posted for an earlier recording no longer match and do nothing.
    generation_ += 1;
    restarts_ = 0;
    {
        std::lock_guard guard(shared_->stallLock);
        shared_->stall = StallCheck(2, 4);
    }
    onChunk_ = std::move(onChunk);
    {
        std::lock_guard guard(shared_->hostLock);
        shared_->lastHostTime = 0;
    }
    onLevel_ = std::move(onLevel);
    onBands_ = std::move(onBands);
    onInterruption_ = std::move(onInterruption);
    {
        std::lock_guard guard(shared_->sampleLock);
        shared_->samples.clear();
    }
    // The callbacks must be in place by now, because `open` copies them into the capture. If it
    // throws, `stopIO` clears them again, so a failed start leaves no callback behind.
    try {
        open();
    } catch (...) {
        stopIO();
        throw;
    }
    running_ = true;
    // Only chunk recordings are watched for stalls.
    if (onChunk_) {
        startWatchdog();
    }
}

std::vector<float> AudioRecorder::endRecording(bool drain)
{
    // `capture_` outlives the stop, so `running_` decides whether there is a tail: a second stop
    // flushes nothing.
    auto kept = running_ ? capture_ : nullptr;
    auto keptChunk = onChunk_;
    // The stream closes before the flush, so no block can reach the resampler after its tail is
    // taken.
    stopIO();
    if (drain) {
        flush(kept, keptChunk);
    }
    std::lock_guard guard(shared_->sampleLock);
    std::vector<float> samples;
    // The swap empties the shared buffer even on a cancel, which then returns nothing.
    samples.swap(shared_->samples);
    return drain ? samples : std::vector<float> {};
}

// Prefers the chosen source and falls back to the server's default while the chosen one is absent.
// With a headset chosen but unplugged this yields the default; when the headset returns, the
// result changes and `deviceChanged` moves the recording back to it.
std::optional<AudioRecorder::Input> AudioRecorder::resolve() const
{
    const auto sources = connection_->sources();
    auto find = [&](const std::string& name) -> std::optional<Input> {
        for (const auto& source : sources) {
            // A monitor records an output, never a microphone.
            if (source.name == name && !source.isMonitor && source.spec.rate > 0 && source.spec.channels > 0) {
                return Input { source.index, source.name, source.spec, source.bus == "bluetooth" };
            }
        }
        return std::nullopt;
    };
    if (inputUID_) {
        if (auto chosen = find(*inputUID_)) {
            return chosen;
        }
    }
    const auto info = connection_->serverInfo();
    if (!info || info->defaultSource.empty()) {
        return std::nullopt;
    }
    return find(info->defaultSource);
}

// Builds a fresh resampler and capture for the resolved source and starts its stream. `opened_` is
// set only once the stream exists, so after a failure the device and end handlers find nothing
// open. Every failure checked here is thrown as `microphoneUnavailable`.
void AudioRecorder::open()
{
    const auto input = resolve();
    if (!input) {
        unavailable();
    }
    auto capture = std::make_shared<Capture>();
    try {
        capture->resampler = std::make_shared<AudioResampler>(input->spec.rate, input->spec.channels);
    } catch (const AudioError&) {
        unavailable();
    }
    capture->spec = input->spec;
    capture->onChunk = onChunk_;
    capture->onLevel = onLevel_;
    capture->onBands = onBands_;
    if (onBands_) {
        capture->bands = std::make_unique<VoiceBands>();
    }
    {
        std::lock_guard guard(shared_->stallLock);
        shared_->stall.rearm();
    }
    capture_ = capture;
    openings_ += 1;
    const auto generation = generation_;
    const auto opening = openings_;
    auto shared = shared_;
    auto weak = weak_from_this();
    // Holds the shared state and the capture by shared pointer, so both stay valid for as long as
    // the stream keeps the callback.
    auto onData = [shared, capture](const float* frames, std::size_t count, const PulseSampleSpec& spec,
                                    std::uint64_t hostTime) {
        {
            // Fed before the format check: a dropped block still proves that the stream delivers.
            std::lock_guard guard(shared->stallLock);
            shared->stall.feed();
        }
        if (!(spec == capture->spec)) {
            return;
        }
        std::vector<float> converted;
        {
            // Held through conversion and delivery, so `flush` can neither use the resampler at
            // the same time nor send its tail ahead of a chunk. The chunk callback therefore runs
            // under this lock, while the level and bands callbacks run outside it.
            std::lock_guard guard(shared->sampleLock);
            try {
                converted = capture->resampler->convert(frames, count);
            } catch (const AudioError&) {
                return;
            }
            if (capture->onChunk) {
                {
                    std::lock_guard hostGuard(shared->hostLock);
                    shared->lastHostTime = hostTime;
                }
                // Sent even when the conversion yielded no samples.
                capture->onChunk(AudioChunk { converted, hostTime });
            } else {
                shared->samples.insert(shared->samples.end(), converted.begin(), converted.end());
            }
        }
        if (converted.empty()) {
            return;
        }
        if (capture->onLevel) {
            capture->onLevel(LevelMeter::level(converted.data(), converted.size()));
        }
        if (capture->onBands && capture->bands) {
            if (auto bands = capture->bands->feed(converted.data(), converted.size())) {
                capture->onBands(*bands);
            }
        }
    };
    // The opening number tells this stream from its successors: if stream 3 ends after a restart
    // opened stream 4, the late notice is ignored although the generation still matches.
    auto onEnd = [weak, strand = executor(), generation, opening] {
        post(weak, strand, [generation, opening](AudioRecorder& recorder) { recorder.streamEnded(generation, opening); });
    };
    stream_ = connection_->record({ input->name, "Corvane microphone", 20 }, onData, onEnd);
    if (!stream_) {
        unavailable();
    }
    opened_ = input;
    listen();
    // Released only now that the new stream is running, so a held Bluetooth microphone stays open
    // across the handover.
    releaseHold();
}

void AudioRecorder::close()
{
    unlisten();
    if (stream_) {
        // Closing waits for a capture callback in progress: none runs after this.
        stream_->close();
        stream_.reset();
    }
    opened_.reset();
}

void AudioRecorder::listen()
{
    unlisten();
    const auto generation = generation_;
    auto weak = weak_from_this();
    subscription_ = connection_->subscribe([weak, strand = executor(), generation](const PulseEvent& event) {
        using K = PulseEvent::Kind;
        if (event.kind != K::sourceAdded && event.kind != K::sourceRemoved && event.kind != K::sourceChanged
            && event.kind != K::serverChanged && event.kind != K::disconnected) {
            return;
        }
        post(weak, strand, [generation](AudioRecorder& recorder) { recorder.deviceChanged(generation); });
    });
    // A change between resolving and subscribing is not missed.
    post([generation](AudioRecorder& recorder) { recorder.deviceChanged(generation); });
}

void AudioRecorder::unlisten()
{
    if (subscription_) {
        connection_->unsubscribe(*subscription_);
        subscription_.reset();
    }
}

void AudioRecorder::post(std::function<void(AudioRecorder&)> work)
{
    post(weak_from_this(), executor(), std::move(work));
}

void AudioRecorder::post(std::weak_ptr<AudioRecorder> weak, const asio::any_io_executor& strand,
                         std::function<void(AudioRecorder&)> work)
{
    spawnTask(strand, [weak = std::move(weak), work = std::move(work)]() -> asio::awaitable<void> {
        if (auto self = weak.lock()) {
            work(*self);
        }
        co_return;
    });
}

// If no microphone is left, `resolve` gives nothing, which differs from the open input; the
// restart then fails to open and ends in `giveUp`.
void AudioRecorder::deviceChanged(std::int64_t generation)
{
    if (!running_ || generation != generation_ || !opened_) {
        return;
    }
    if (resolve() != opened_) {
        restart(generation, true);
    }
}

void AudioRecorder::streamEnded(std::int64_t generation, std::uint64_t opening)
{
    if (!running_ || generation != generation_ || opening != openings_ || !opened_) {
        return;
    }
    restart(generation, true);
}

// Replaces the stream within the same recording: the generation, the callbacks and the samples
// collected so far are kept. The old converter's tail is flushed before the new stream opens,
// which keeps the audio in order.
void AudioRecorder::restart(std::int64_t generation, bool counted)
{
    if (!running_ || generation != generation_) {
        return;
    }
    auto kept = capture_;
    // Must come before `close`, which resets `opened_`; the hold then overlaps the old stream.
    holdBluetooth(opened_);
    close();
    flush(kept, onChunk_);
    if (counted) {
        restarts_ += 1;
    }
    // Five counted restarts may reopen the input; the sixth gives up. The count returns to zero
    // only with a new recording.
    if (restarts_ > 5) {
        giveUp();
        return;
    }
    try {
        open();
    } catch (const AudioError&) {
        giveUp();
    }
}

// Closes the input but leaves `running_` set, so a later stop still returns the samples collected
// until then. The capture is dropped because `restart` has already flushed it.
void AudioRecorder::giveUp()
{
    close();
    capture_.reset();
    watchdog_.cancel();
    watchdog_ = {};
    // Moved out and cleared before the call, so a recording reports at most one interruption.
    auto interruption = std::move(onInterruption_);
    onInterruption_ = nullptr;
    if (interruption) {
        interruption();
    }
}

void AudioRecorder::flush(const std::shared_ptr<Capture>& capture, const ChunkCallback& onChunk)
{
    if (!capture || !capture->resampler) {
        return;
    }
    std::lock_guard guard(shared_->sampleLock);
    std::vector<float> tail;
    try {
        tail = capture->resampler->flush();
    } catch (const AudioError&) {
        return;
    }
    if (tail.empty()) {
        return;
    }
    // Stopping has already cleared `onChunk_`, so callers pass the copy they kept; with neither
    // set, the tail joins the collected samples.
    const auto& target = onChunk ? onChunk : onChunk_;
    if (target) {
        std::uint64_t hostTime = 0;
        {
            std::lock_guard hostGuard(shared_->hostLock);
            hostTime = shared_->lastHostTime;
        }
        target(AudioChunk { std::move(tail), hostTime });
    } else {
        shared_->samples.insert(shared_->samples.end(), tail.begin(), tail.end());
    }
}

void AudioRecorder::stopIO()
{
    watchdog_.cancel();
    watchdog_ = {};
    // Needs `opened_`, so it precedes `close`, as in `restart`.
    holdBluetooth(opened_);
    close();
    running_ = false;
    onLevel_ = nullptr;
    onBands_ = nullptr;
    onInterruption_ = nullptr;
    onChunk_ = nullptr;
}

// MARK: Bluetooth hold

void AudioRecorder::holdBluetooth(const std::optional<Input>& input)
{
    if (!input || !input->bluetooth) {
        return;
    }
    if (!hold_ || holdSource_ != input->name) {
        releaseHold();
        hold_ = connection_->record({ input->name, "Corvane microphone hold", 100 },
                                    [](const float*, std::size_t, const PulseSampleSpec&, std::uint64_t) {}, [] {});
        if (!hold_) {
            return;
        }
        holdSource_ = input->name;
        audioLog.notice("Holding the Bluetooth mic open for the next dictation");
    }
    holdRelease_.cancel();
    const auto timer = ++holdTimers_;
    holdRelease_ = spawnTask(executor(), [weak = weak_from_this(), sleeper = timing_.sleeper,
                                          duration = timing_.bluetoothHold, timer]() -> asio::awaitable<void> {
        co_await sleeper(duration);
        // The number guards against a timer that wakes despite being cancelled: if timer 3 was
        // running and `releaseHold` moved the count to 4, timer 3 no longer matches and leaves a
        // newer hold alone.
        if (auto self = weak.lock(); self && self->holdTimers_ == timer) {
            self->releaseHold();
        }
    });
}

void AudioRecorder::releaseHold()
{
    holdRelease_.cancel();
    holdRelease_ = {};
    holdTimers_ += 1;
    if (hold_) {
        hold_->close();
        hold_.reset();
        holdSource_.clear();
    }
}

// MARK: watchdog

void AudioRecorder::startWatchdog()
{
    watchdog_.cancel();
    watchdog_ = spawnTask(executor(), [weak = weak_from_this(), sleeper = timing_.sleeper,
                                       period = timing_.watchdogPeriod, generation = generation_]() -> asio::awaitable<void> {
        for (;;) {
            co_await sleeper(period);
            // Locked anew after each sleep, so the waiting watchdog does not keep the recorder
            // alive.
            auto self = weak.lock();
            if (!self) {
                co_return;
            }
            self->watchdogTick(generation);
        }
    });
}

void AudioRecorder::watchdogTick(std::int64_t generation)
{
    if (!running_ || generation != generation_) {
        return;
    }
    std::optional<StallCheck::Change> change;
    {
        // The lock is dropped before `restart`, whose `open` takes it again to rearm the check.
        std::lock_guard guard(shared_->stallLock);
        change = shared_->stall.tick();
    }
    if (change == StallCheck::Change::stalled) {
        audioLog.notice("The meeting mic delivered nothing for a second; restarting it");
        // Not counted, so repeated stalls alone never use up the restart limit.
        restart(generation, false);
    }
}

} // namespace corvane
