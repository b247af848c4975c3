/*
 * Records the monitor source of the default output and delivers it as converted chunks and levels.
 * open() builds the stream and subscribes to server events; the data callback then runs on the
 * capture thread, working on State and Capture rather than on the tap itself. Device events, the
 * stream's end and watchdog stalls meet in queueRebuild(), which after a spacing wait tears the
 * build down and opens again with the same callbacks. A failed rebuild closes the tap and calls
 * the interruption callback. Stream and server callbacks post their work to the strand, so the
 * build's own fields need no lock.
 */
#include "Engine/Audio/SystemAudioTap.h"

#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioLog.h"
#include "Engine/Audio/AudioResampler.h"
#include "Engine/Audio/LevelMeter.h"
#include "Engine/Audio/SystemAudioError.h"
#include "Platform/Pulse/PulseConnection.h"

namespace corvane {

//! What the capture thread shares with the actor, behind `lock`.
struct SystemAudioTap::State {
    // Held by the data callback through conversion and onChunk, and by destroyDevice() while it
    // sends the tail.
    std::mutex lock;
    std::uint64_t hostTime = 0; //!< host time of the last delivered chunk
    StallCheck stall { 2, 4 };
    long skipped = 0; //!< callbacks that delivered nothing since the last note
    std::optional<Instant> skipNoted;

    void reset()
    {
        hostTime = 0;
        stall = StallCheck(2, 4);
        skipped = 0;
        skipNoted.reset();
    }
};

//! The converter and callbacks of one build, fixed when it is made.
struct SystemAudioTap::Capture {
    std::shared_ptr<AudioResampler> resampler;
    PulseSampleSpec spec;
    ChunkCallback onChunk;
    LevelCallback onLevel;
};

namespace {

//! Under the state's lock: counts a callback that delivered nothing, logging at most
//! one line every 5 s.
void noteSkip(std::optional<Instant>& noted, long& skipped, const Clock& clock, const char* reason)
{
    skipped += 1;
    const auto now = clock.now();
    // The first skip is logged at once; 100 more within 5 s are only counted, and the next one
    // after that logs 101.
    if (noted && now - *noted < std::chrono::seconds(5)) {
        return;
    }
    audioLog.notice("System audio delivered nothing: %s (%ld since the last note)", reason, skipped);
    noted = now;
    skipped = 0;
}

} // namespace

SystemAudioTap::SystemAudioTap(std::shared_ptr<PulseConnection> connection, Timing timing)
    : connection_(std::move(connection)), timing_(std::move(timing)), state_(std::make_shared<State>()),
      lastBuild_(timing_.clock->now())
{
}

SystemAudioTap::SystemAudioTap(std::shared_ptr<PulseConnection> connection)
    : SystemAudioTap(std::move(connection), Timing {})
{
}

SystemAudioTap::~SystemAudioTap()
{
    watchdog_.cancel();
    unlisten();
}

asio::awaitable<void> SystemAudioTap::start(ChunkCallback onChunk, LevelCallback onLevel,
                                            InterruptionCallback onInterruption)
{
    return isolated<void>([=, this]() -> asio::awaitable<void> {
        // Ends a running capture first, while the old callbacks are still set, so its tail goes to
        // the old onChunk_.
        close();
        onChunk_ = onChunk;
        onLevel_ = onLevel;
        onInterruption_ = onInterruption;
        {
            std::lock_guard guard(state_->lock);
            state_->reset();
        }
        try {
            open();
        } catch (...) {
            close();
            throw;
        }
        startWatchdog();
        co_return;
    });
}

asio::awaitable<void> SystemAudioTap::stopStreaming()
{
    return isolated<void>([this]() -> asio::awaitable<void> {
        close();
        co_return;
    });
}

void SystemAudioTap::open()
{
    {
        std::lock_guard guard(state_->lock);
        // Re-arms without audio stretch the grace: the first sets missed to −4, so a stall needs 6
        // silent ticks; the next sets −8, needing 10, and so on down to −64. start() resets this
        // back-off, a rebuild does not.
        state_->stall.rearm();
    }
    lastBuild_ = timing_.clock->now();
    built_ = true;
    buildDevice();
    listen();
    // A change between reading the output and subscribing raises no event here, so the shape is
    // compared once more; a vanished sink gives nullopt and counts as changed.
    if (shapeOf(outputName_) != outputShape_) {
        post([](SystemAudioTap& tap) { tap.queueRebuild("the output changed during the build"); });
    }
}

std::optional<SystemAudioTap::OutputShape> SystemAudioTap::shapeOf(const std::string& sink) const
{
    for (const auto& candidate : connection_->sinks()) {
        if (candidate.name == sink) {
            return OutputShape { candidate.spec.rate, candidate.spec.channels };
        }
    }
    return std::nullopt;
}

void SystemAudioTap::buildDevice()
{
    const auto info = connection_->serverInfo();
    if (!info) {
        throw SystemAudioError(SystemAudioError::Code::deviceFailed);
    }
    std::optional<PulseSink> output;
    for (auto& sink : connection_->sinks()) {
        if (sink.name == info->defaultSink) {
            output = sink;
        }
    }
    if (info->defaultSink.empty() || !output || output->monitorSource.empty()) {
        throw SystemAudioError(SystemAudioError::Code::noOutputDevice);
    }
    outputName_ = output->name;
    outputIndex_ = output->index;
    outputShape_ = { output->spec.rate, output->spec.channels };

    std::optional<PulseSampleSpec> monitorSpec;
    for (const auto& source : connection_->sources()) {
        if (source.name == output->monitorSource) {
            monitorSpec = source.spec;
        }
    }
    // AudioResampler would refuse a zero rate or channel count with its own AudioError; checking
    // here reports tapFailed instead.
    if (!monitorSpec || monitorSpec->rate == 0 || monitorSpec->channels == 0) {
        throw SystemAudioError(SystemAudioError::Code::tapFailed);
    }
    auto capture = std::make_shared<Capture>();
    capture->resampler = std::make_shared<AudioResampler>(monitorSpec->rate, monitorSpec->channels);
    capture->spec = *monitorSpec;
    capture->onChunk = onChunk_;
    capture->onLevel = onLevel_;
    capture_ = capture;

    // The callback copies these pointers so that it need not touch the tap from the capture
    // thread. The clock is held raw and must outlive the stream.
    auto state = state_;
    const Clock* clock = timing_.clock;
    auto onData = [state, capture, clock](const float* frames, std::size_t count, const PulseSampleSpec& spec,
                                          std::uint64_t hostTime) {
        std::vector<float> converted;
        {
            std::lock_guard guard(state->lock);
            // The converter was built for one rate and channel count and would misread other
            // frames. Returning before feed() leaves the watchdog counting, so a lasting mismatch
            // ends in a rebuild.
            if (!(spec == capture->spec)) {
                noteSkip(state->skipNoted, state->skipped, *clock, "buffer doesn't fit the tap format");
                return;
            }
            try {
                converted = capture->resampler->convert(frames, count);
            } catch (const AudioError&) {
                converted.clear();
            }
            if (converted.empty()) {
                noteSkip(state->skipNoted, state->skipped, *clock, "nothing converted");
                return;
            }
            // Kept for the tail that destroyDevice() sends, which has no time of its own.
            state->hostTime = hostTime;
            state->stall.feed();
            if (capture->onChunk) {
                capture->onChunk(AudioChunk { converted, hostTime });
            }
        }
        // The level is computed and reported after the lock is released, so a slow level callback
        // does not hold up the watchdog.
        if (capture->onLevel) {
            capture->onLevel(LevelMeter::level(converted.data(), converted.size()));
        }
    };
    auto onEnd = [weak = weak_from_this(), strand = executor()] {
        post(weak, strand, [](SystemAudioTap& tap) { tap.queueRebuild("'livn' changed"); });
    };
    stream_ = connection_->record({ output->monitorSource, "Corvane system audio", 20 }, onData, onEnd);
    if (!stream_) {
        throw SystemAudioError(SystemAudioError::Code::tapFailed);
    }
    audioLog.notice("System audio built: tap %f Hz %u ch, aggregate %f Hz, output %f Hz", double(monitorSpec->rate),
                    unsigned(monitorSpec->channels), double(monitorSpec->rate), double(output->spec.rate));
}

// Stream first, converter second: the resampler serves one thread at a time, so it may be flushed
// here only once the data callback has ended. A second call finds neither and does nothing.
void SystemAudioTap::destroyDevice()
{
    if (stream_) {
        // Closing waits for a callback in progress; none runs after this.
        stream_->close();
        stream_.reset();
    }
    auto capture = std::move(capture_);
    capture_.reset();
    if (!capture || !capture->resampler) {
        return;
    }
    std::lock_guard guard(state_->lock);
    try {
        auto tail = capture->resampler->flush();
        // On a rebuild onChunk_ is still set, so the old device's tail goes out before the new
        // device's chunks.
        if (!tail.empty() && onChunk_) {
            onChunk_(AudioChunk { std::move(tail), state_->hostTime });
        }
    } catch (const AudioError&) {
        // A failed drain loses only the tail.
    }
}

void SystemAudioTap::listen()
{
    unlisten();
    subscription_ = connection_->subscribe([weak = weak_from_this(), strand = executor()](const PulseEvent& event) {
        using K = PulseEvent::Kind;
        if (event.kind != K::serverChanged && event.kind != K::sinkChanged && event.kind != K::sinkRemoved
            && event.kind != K::disconnected) {
            return;
        }
        post(weak, strand, [event](SystemAudioTap& tap) { tap.propertyChanged(event); });
    });
}

void SystemAudioTap::unlisten()
{
    if (subscription_) {
        connection_->unsubscribe(*subscription_);
        subscription_.reset();
    }
}

void SystemAudioTap::close()
{
    watchdog_.cancel();
    watchdog_ = {};
    // A rebuild waiting now wakes, finds nothing built and does nothing.
    rebuildTask_.cancel();
    unlisten();
    // Must come before the callbacks are cleared, or the tail would have nowhere to go.
    destroyDevice();
    built_ = false;
    onChunk_ = nullptr;
    onLevel_ = nullptr;
    onInterruption_ = nullptr;
}

void SystemAudioTap::propertyChanged(const PulseEvent& event)
{
    // An event posted before close() can still arrive after it.
    if (!built_) {
        return;
    }
    using K = PulseEvent::Kind;
    switch (event.kind) {
    case K::serverChanged: {
        // Server events do not say what changed: only a new default output counts.
        const auto info = connection_->serverInfo();
        if (info && info->defaultSink == outputName_) {
            return;
        }
        queueRebuild("'dOut' changed");
        return;
    }
    case K::sinkChanged: {
        if (event.index != outputIndex_) {
            return;
        }
        const auto shape = shapeOf(outputName_);
        // Events that leave rate and channel count alone, such as a volume change, need no
        // rebuild.
        if (shape == outputShape_) {
            return;
        }
        queueRebuild(shape && shape->rate == outputShape_.rate ? "'stm#' changed" : "'nsrt' changed");
        return;
    }
    case K::sinkRemoved:
        if (event.index == outputIndex_) {
            queueRebuild("'livn' changed");
        }
        return;
    case K::disconnected:
        queueRebuild("'livn' changed");
        return;
    default:
        return;
    }
}

void SystemAudioTap::queueRebuild(std::string reason)
{
    // Requests arriving while one waits are merged into it, so a burst of events costs one
    // rebuild.
    if (rebuildQueued_ || !built_) {
        return;
    }
    rebuildQueued_ = true;
    // With a spacing of 2 s and a build 0.5 s ago the wait is 1.5 s; a build 3 s ago gives −1 s
    // and no sleep.
    const auto wait = lastBuild_ + timing_.rebuildSpacing - timing_.clock->now();
    rebuildTask_ = spawnTask(executor(), [weak = weak_from_this(), sleeper = timing_.sleeper, wait,
                           reason = std::move(reason)]() -> asio::awaitable<void> {
        if (wait > Duration::zero()) {
            try {
                co_await sleeper(wait);
            } catch (...) {
                // A cancelled sleep still leads to the rebuild, as a finished one does.
            }
        }
        if (auto self = weak.lock()) {
            // Cleared before rebuilding, so a change seen from then on can queue another.
            self->rebuildQueued_ = false;
            self->rebuild(reason);
        }
    });
}

void SystemAudioTap::rebuild(const std::string& reason)
{
    if (!built_) {
        return;
    }
    audioLog.notice("Rebuilding the system audio device: %s", reason.c_str());
    unlisten();
    destroyDevice();
    built_ = false;
    try {
        open();
    } catch (const std::exception& error) {
        audioLog.error("Rebuilding the system audio device failed: %s", error.what());
        // close() clears onInterruption_, so it is moved out first and called last, when the tap
        // is already closed.
        auto interruption = std::move(onInterruption_);
        close();
        if (interruption) {
            interruption();
        }
    }
}

void SystemAudioTap::startWatchdog()
{
    watchdog_.cancel();
    watchdog_ = spawnTask(executor(), [weak = weak_from_this(), sleeper = timing_.sleeper,
                                       period = timing_.watchdogPeriod]() -> asio::awaitable<void> {
        for (;;) {
            co_await sleeper(period);
            // The strong reference lasts for one tick, not through the sleep, so the loop does not
            // keep the tap alive.
            auto self = weak.lock();
            if (!self) {
                co_return;
            }
            self->watchdogTick();
        }
    });
}

void SystemAudioTap::watchdogTick()
{
    std::optional<StallCheck::Change> change;
    {
        std::lock_guard guard(state_->lock);
        change = state_->stall.tick();
    }
    // After a stall, tick() stays silent until audio arrives or the check is re-armed. A rebuild
    // already queued will re-arm it in open(), so the stall can be dropped then.
    if (change == StallCheck::Change::stalled && !rebuildQueued_ && built_) {
        queueRebuild("no audio for a second");
    }
}

void SystemAudioTap::post(std::function<void(SystemAudioTap&)> work)
{
    post(weak_from_this(), executor(), std::move(work));
}

void SystemAudioTap::post(std::weak_ptr<SystemAudioTap> weak, const asio::any_io_executor& strand,
                         std::function<void(SystemAudioTap&)> work)
{
    spawnTask(strand, [weak = std::move(weak), work = std::move(work)]() -> asio::awaitable<void> {
        // Locked on the strand and not where the callback ran, so the last reference is not
        // dropped inside a stream callback.
        if (auto self = weak.lock()) {
            work(*self);
        }
        co_return;
    });
}

} // namespace corvane
