/*
 * Records from one source and hands its audio to the owner as float blocks with a start time.
 * `PulseConnection::record` looks up the source, sets up a `Core` with the handlers and waits for
 * the stream to start; from then on libpulse calls `onRead` and `onState` on the loop's thread
 * with a raw pointer to that `Core`. The end is reported at most once, whether the server ended
 * the stream or the data handler threw. Closing removes the callbacks under the loop's lock before
 * the `Core` can go away.
 */
#include "Platform/Pulse/PulseRecordStream.h"

#include "Platform/Pulse/PulseConnection.h"
#include "Platform/Pulse/PulseLoop.h"

#include "Base/Log.h"

#include <algorithm>
#include <exception>
#include <time.h>

namespace corvane {

struct PulseRecordStream::Core {
    PulseLoop* loop = nullptr;
    pa_stream* stream = nullptr;
    PulseSampleSpec spec;
    DataHandler onData;
    EndHandler onEnd;
    bool ended = false;
    std::uint64_t nextTime = 0; //!< where the next block starts on the continuous clock
};

namespace {

const Logger logger(LogCategory::audio);

std::uint64_t continuousNanoseconds()
{
    // `CLOCK_BOOTTIME` keeps counting while the machine is suspended, unlike `CLOCK_MONOTONIC`, so
    // a sleep shows up as a gap in the times.
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

//! Tells the owner once that the stream ended; its handler's own failure is only logged.
void reportEnd(PulseRecordStream::Core& core) noexcept
{
    if (core.ended) {
        return;
    }
    // Set before the call, so a state change caused by the handler itself can't report the end
    // again.
    core.ended = true;
    if (!core.onEnd) {
        return;
    }
    try {
        core.onEnd();
    } catch (const std::exception& e) {
        logger.error("The end handler of an audio stream failed: %s", e.what());
    } catch (...) {
        logger.error("The end handler of an audio stream failed");
    }
}

void readBlocks(pa_stream* stream, PulseRecordStream::Core* core)
{
    const std::size_t frameBytes = sizeof(float) * core->spec.channels;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means that the buffer is empty and there is nothing to drop. A hole is
        // different: it has a length but no data, and must still be dropped below.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // A hole (no data for this stretch) is dropped, as the server asks.
        if (data && core->onData && frameBytes > 0) {
            // With 2 channels a frame is 8 bytes, so 3840 bytes are 480 frames, and at 48000 Hz
            // they span 10,000,000 ns.
            const std::size_t frames = bytes / frameBytes;
            const std::uint64_t span = frames * 1'000'000'000ULL / core->spec.rate;
            const std::uint64_t now = continuousNanoseconds();
            // The block has just been received, so it began about one span before now.
            const std::uint64_t estimate = now > span ? now - span : 0;
            // Blocks follow one another: count frames from the previous block, and jump
            // forward to the clock only after a gap. Host times never go backwards.
            const std::uint64_t slack = 100'000'000ULL;
            std::uint64_t hostTime = estimate;
            if (core->nextTime != 0) {
                // Callbacks arrive unevenly, so a difference under 100 ms is treated as jitter.
                // With `nextTime` at 1000 ms, an estimate of 1030 ms gives 1000, one of 1250 ms
                // jumps to 1250, and one of 850 ms is held at 1000.
                const bool continuous = estimate + slack > core->nextTime && estimate < core->nextTime + slack;
                hostTime = continuous ? core->nextTime : std::max(estimate, core->nextTime);
            }
            core->nextTime = hostTime + span;
            core->onData(static_cast<const float*>(data), frames, core->spec, hostTime);
        }
        // `data` belongs to the stream and is valid only until this call, so the handler has to
        // copy what it wants to keep.
        pa_stream_drop(stream);
    }
}

//! A data handler that throws ends its stream, as a failed source would: libpulse's loop
//! must never see the exception.
void endAfterFailure(pa_stream* stream, PulseRecordStream::Core* core, const char* what) noexcept
{
    logger.error("Handling recorded audio failed, so the recording ends: %s", what);
    // No further block may reach the handler that failed. The stream is only disconnected here;
    // its reference is released later by `close`.
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    reportEnd(*core);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_disconnect(stream);
    }
}

void onRead(pa_stream* stream, size_t, void* userdata) noexcept
{
    auto* core = static_cast<PulseRecordStream::Core*>(userdata);
    try {
        readBlocks(stream, core);
    } catch (const std::exception& e) {
        endAfterFailure(stream, core, e.what());
    } catch (...) {
        endAfterFailure(stream, core, "unknown error");
    }
}

void onState(pa_stream* stream, void* userdata) noexcept
{
    auto* core = static_cast<PulseRecordStream::Core*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        reportEnd(*core);
    }
    // Wakes `record`, which waits for the stream to become ready or fail.
    pa_threaded_mainloop_signal(core->loop->mainloop, 0);
}

struct SourceSpec {
    bool found = false;
    pa_sample_spec spec {};
    pa_channel_map map {};
};

void onSourceSpec(pa_context*, const pa_source_info* info, int eol, void* userdata) noexcept
{
    auto* out = static_cast<SourceSpec*>(userdata);
    // For an unknown name the callback comes without an item, and `found` stays false.
    if (eol == 0 && info) {
        out->found = true;
        out->spec = info->sample_spec;
        out->map = info->channel_map;
    }
}

// Clearing the callbacks before disconnecting keeps the owner from being told of an end it asked
// for, and keeps libpulse from using a `Core` that is about to be destroyed.
void detach(pa_stream* stream)
{
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
}

} // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseLoop> loop, std::unique_ptr<Core> core)
    : loop_(std::move(loop)), core_(std::move(core))
{
}

PulseRecordStream::~PulseRecordStream()
{
    close();
}

void PulseRecordStream::close()
{
    // From another thread, the lock waits for a callback in progress, so neither handler runs
    // after `close` returns. A second call finds no stream and does nothing.
    PulseLoop::Lock lock(*loop_);
    if (core_->stream) {
        detach(core_->stream);
        core_->stream = nullptr;
    }
    core_->onData = nullptr;
    core_->onEnd = nullptr;
}

std::uint32_t PulseRecordStream::index() const
{
    PulseLoop::Lock lock(*loop_);
    return core_->stream ? pa_stream_get_index(core_->stream) : PA_INVALID_INDEX;
}

std::uint32_t PulseRecordStream::sourceIndex() const
{
    PulseLoop::Lock lock(*loop_);
    return core_->stream ? pa_stream_get_device_index(core_->stream) : PA_INVALID_INDEX;
}

PulseSampleSpec PulseRecordStream::spec() const
{
    // Needs no lock, because the spec is set before the stream is created and doesn't change
    // afterwards.
    return core_->spec;
}

std::unique_ptr<PulseRecordStream> PulseConnection::record(const PulseRecordRequest& request,
                                                           PulseRecordStream::DataHandler onData,
                                                           PulseRecordStream::EndHandler onEnd)
{
    PulseLoop::Lock lock(*loop_);
    if (loop_->inLoopThread() || !loop_->ensureConnected()) {
        return nullptr;
    }
    SourceSpec source;
    if (!loop_->await(pa_context_get_source_info_by_name(loop_->context, request.source.c_str(), onSourceSpec, &source),
                      PulseLoop::queryTimeout)
        || !source.found) {
        return nullptr;
    }
    // Keeping the source's own rate and channel count spares the server resampling and remixing;
    // only the sample format is converted, to native-endian float.
    pa_sample_spec spec { PA_SAMPLE_FLOAT32NE, source.spec.rate, source.spec.channels };
    // Also rejects a rate of zero, by which `readBlocks` would divide.
    if (!pa_sample_spec_valid(&spec)) {
        return nullptr;
    }
    auto core = std::make_unique<PulseRecordStream::Core>();
    core->loop = loop_.get();
    core->spec = { spec.rate, spec.channels };
    core->onData = std::move(onData);
    core->onEnd = std::move(onEnd);
    core->stream = pa_stream_new(loop_->context, request.streamName.c_str(), &spec, &source.map);
    if (!core->stream) {
        return nullptr;
    }
    // Both callbacks are in place before connecting, so no state change or first block is missed.
    // `onData` can run before `record` returns, because the wait below releases the lock.
    pa_stream_set_state_callback(core->stream, onState, core.get());
    pa_stream_set_read_callback(core->stream, onRead, core.get());
    pa_buffer_attr attr {};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The fragment size is the latency in bytes: 20 ms of 48000 Hz stereo is 960 frames of 8
    // bytes, or 7680. With `PA_STREAM_ADJUST_LATENCY` the server tunes the source's own latency
    // towards it.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(request.latencyMs * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(core->stream, request.source.c_str(), &attr, flags) < 0) {
        detach(core->stream);
        return nullptr;
    }
    auto* stream = core->stream;
    loop_->waitUntil([stream] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }, PulseLoop::connectTimeout);
    // Covers both a refused stream and one still being created when the time ran out; `detach` has
    // to run before `core` is destroyed on return.
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        detach(stream);
        return nullptr;
    }
    return std::make_unique<PulseRecordStream>(loop_, std::move(core));
}

} // namespace corvane
