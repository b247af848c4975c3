/*
 * Carries each lane's audio through two queues: a capture callback yields chunks, a consumer task
 * writes them to disk with silence for gaps, and a feeder task hands the same samples to the
 * pipeline. Starting and stopping each happen once, in a task that settles a shared result, and
 * further callers wait on that result. Recorder state belongs to the actor's strand; the stall and
 * call checks are shared with other threads under their own lock. Consumers, feeders and the
 * watcher hold the recorder strongly, so once started it lives until finishAll has ended them.
 */
#include "Meetings/Recorder/MeetingRecorder.h"

#include "Base/Error.h"
#include "Base/Log.h"

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

const Logger logger(LogCategory::meetings);

const char* laneName(MeetingSegmentRecord::Source source)
{
    return source == MeetingSegmentRecord::Source::you ? "you" : "them";
}

} // namespace

MeetingRecorder::MeetingRecorder(std::int64_t meetingID, std::shared_ptr<AudioStreaming> mic,
                                 std::shared_ptr<AudioStreaming> system, MeetingFiles files,
                                 LivePipelineDependencies deps, StreamClock clock, MeetingRecorderEvents events,
                                 Sleeper sleep)
    : meetingID_(meetingID)
    , mic_(std::move(mic))
    , system_(std::move(system))
    , files_(std::move(files))
    , clock_(clock)
    , events_(std::move(events))
    , sleep_(std::move(sleep))
{
    // The pipeline may outlive a callback's view of the recorder: it reaches only the
    // shared checks and a copy of the events.
    pipeline_ = std::make_shared<LivePipeline>(meetingID_, std::move(deps),
                                               [checks = checks_, events = events_](Source source) {
                                                   if (events.speech) {
                                                       events.speech(source);
                                                   }
                                                   // The call check asks whether the user spoke, so
                                                   // speech in the other lane is reported above and
                                                   // goes no further.
                                                   if (source != Source::you) {
                                                       return;
                                                   }
                                                   // The lock stays held through the event, here and in
                                                   // write, so noCallAudio and callAudioHeard are
                                                   // reported in the order in which the check changed
                                                   // state.
                                                   std::lock_guard guard(checks->lock);
                                                   if (checks->call.userSpoke() && events.noCallAudio) {
                                                       events.noCallAudio();
                                                   }
                                               });
}

MeetingRecorder::~MeetingRecorder()
{
    watcher_.cancel();
}

// Runs work on the strand and returns a result that settles when it ends. An exception in work
// counts as an end too, so finishAll can wait on each task without hanging or throwing because one
// lane failed.
std::shared_ptr<SharedResult<bool>> MeetingRecorder::spawnTracked(std::function<asio::awaitable<void>()> work)
{
    auto done = SharedResult<bool>::make();
    spawnTask(executor(), std::move(work), [done](std::exception_ptr) { done->succeed(true); });
    return done;
}

asio::awaitable<MeetingRecorder::Lanes> MeetingRecorder::start()
{
    // Returned, not awaited here: a capturing temporary inside a co_await expression is
    // destroyed twice by this compiler.
    return isolated<Lanes>([self = shared_from_this()]() -> asio::awaitable<Lanes> {
        // A stop that has begun is final: stopping_ is never cleared, so no new start can open
        // streams behind finishAll.
        if (self->stopping_) {
            throw Cancelled();
        }
        if (!self->starting_) {
            auto started = SharedResult<Lanes>::make();
            // Set before the task is spawned and kept after it ends, so a second call made
            // meanwhile waits for this start, and a call after a failure gets the same error
            // again.
            self->starting_ = started;
            spawnTask(self->executor(), [self, started]() -> asio::awaitable<void> {
                try {
                    started->succeed(co_await self->startSources());
                } catch (...) {
                    started->fail(std::current_exception());
                }
            });
        }
        auto started = self->starting_;
        co_return co_await started->wait();
    });
}

// Opens both files, then tries the lanes in turn. A lane that fails is logged and left out, and
// the meeting goes on with the other. Each lane that starts gets a stall check, a consumer and a
// feeder; the watcher is spawned last, once for both.
asio::awaitable<MeetingRecorder::Lanes> MeetingRecorder::startSources()
{
    files_.createFolder(meetingID_);
    // Both files are opened before any stream starts, so an error here leaves no capture running.
    writers_[Source::you] = std::make_unique<PCMWriter>(files_.audioURL(meetingID_, Source::you));
    writers_[Source::them] = std::make_unique<PCMWriter>(files_.audioURL(meetingID_, Source::them));

    std::exception_ptr firstError;
    std::weak_ptr<MeetingRecorder> weak = shared_from_this();
    for (const auto source : { Source::you, Source::them }) {
        LaneInput input;
        auto checks = checks_;
        auto chunks = input.chunks;
        auto events = events_;
        auto strand = executor();
        AudioStreaming::ChunkCallback onChunk = [checks, chunks, source](const AudioChunk& chunk) {
                    {
                        std::lock_guard guard(checks->lock);
                        // The entry exists only from the moment the lane has started until its
                        // stream ends by itself. Chunks outside that time skip the stall check but
                        // are still queued.
                        if (auto found = checks->stalls.find(source); found != checks->stalls.end()) {
                            found->second.feed();
                        }
                    }
                    chunks.yield(chunk);
        };
        AudioStreaming::LevelCallback onLevel = [events, source](float level) {
            if (events.level) {
                events.level(source, level);
            }
        };
        // Called from the stream, so it only posts to the strand. The recorder owns the stream,
        // and a weak pointer keeps this callback from owning the recorder in return.
        AudioStreaming::InterruptionCallback onInterruption = [weak, strand, source] {
            spawnTask(strand, [weak, source]() -> asio::awaitable<void> {
                if (auto self = weak.lock()) {
                    self->streamEnded(source);
                }
                co_return;
            });
        };
        auto lane = stream(source);
        try {
            co_await lane->start(std::move(onChunk), std::move(onLevel), std::move(onInterruption));
        } catch (...) {
            logger.error("Meeting %s stream didn't start: %s", laneName(source), describe(std::current_exception()).c_str());
            // The microphone is tried first, so its error is the one kept when both lanes fail.
            if (!firstError) {
                firstError = std::current_exception();
            }
            continue;
        }
        {
            std::lock_guard guard(checks_->lock);
            checks_->stalls.insert_or_assign(source, StallCheck(stallTicks, 0));
        }
        // The copy shares its queues with the callback above. Membership in inputs_ is what marks
        // a lane as started for streamEnded, finishAll and the returned Lanes.
        inputs_.emplace(source, input);
        auto self = shared_from_this();
        consumers_.push_back(spawnTracked([self, chunks = input.chunks, source]() -> asio::awaitable<void> {
            co_await self->consume(chunks, source);
        }));
        feeders_.push_back(spawnTracked([self, feed = input.feed, source]() -> asio::awaitable<void> {
            co_await self->feedPipeline(feed, source);
        }));
    }

    if (inputs_.empty()) {
        // With no lane running, the start cleans up after itself and leaves a settled stop for
        // later callers. It must not wait for a stop already under way, because that stop is
        // waiting for this start to end; it will run finishAll itself.
        if (!stopping_) {
            auto stopped = SharedResult<bool>::make();
            stopping_ = stopped;
            co_await finishAll();
            stopped->succeed(true);
        }
        std::rethrow_exception(firstError);
    }
    auto self = shared_from_this();
    // Settled when the watcher ends, cancelled or not. It stays null if no lane started, which
    // finishAll allows for.
    watcherDone_ = SharedResult<bool>::make();
    watcher_ = spawnTask(executor(), [self]() -> asio::awaitable<void> { co_await self->watchStalls(); },
                         [done = watcherDone_](std::exception_ptr) { done->succeed(true); });
    co_return Lanes { inputs_.contains(Source::you), inputs_.contains(Source::them) };
}

asio::awaitable<void> MeetingRecorder::consume(AsyncStream<AudioChunk> chunks, Source source)
{
    while (auto chunk = co_await chunks.next()) {
        write(*chunk, source);
    }
}

// Pads the file up to the chunk's host time, appends the samples, then queues the same zeros and
// samples for the pipeline, so that both keep one time axis. Runs on the strand, called by the
// lane's consumer.
void MeetingRecorder::write(const AudioChunk& chunk, Source source)
{
    const auto found = writers_.find(source);
    // failure_ is shared by the lanes, so a failed write in one ends writing in both. After
    // deviceLost, chunks still in the queue are written as usual.
    if (failure_ == MeetingStopReason::diskFull || found == writers_.end()) {
        return;
    }
    auto& writer = *found->second;
    auto gap = clock_.gap(chunk.hostTime, writer.samplesWritten());
    // One second at 16,000 samples a second. Shorter gaps are filled without a log line.
    if (gap >= 16000) {
        logger.notice("Meeting %s audio has a %lld sample gap", laneName(source), static_cast<long long>(gap));
    }
    // A gap of 6,000,000 samples, for example, is cut to 4,800,000, for the file and the pipeline
    // alike.
    if (gap > maxFill) {
        logger.error("Meeting %s audio gap of %lld samples is a clock jump; filling %lld", laneName(source),
                     static_cast<long long>(gap), static_cast<long long>(maxFill));
        gap = maxFill;
    }
    try {
        writer.writeSilence(gap);
        writer.write(chunk.samples);
    } catch (...) {
        logger.error("Writing the meeting's %s audio failed: %s", laneName(source),
                     describe(std::current_exception()).c_str());
        fail(MeetingStopReason::diskFull);
        return;
    }
    // On disk now; the pipeline takes it from its own queue, gap zeros first, in pieces.
    const auto& feed = inputs_.at(source).feed;
    // Cut into pieces of at most flushEvery samples, so a long gap never becomes one huge buffer.
    // A gap of two and a half times flushEvery gives two full pieces and a half one.
    for (std::int64_t left = gap; left > 0; left -= PCMWriter::flushEvery) {
        feed.yield(std::vector<float>(std::size_t(std::min(left, PCMWriter::flushEvery)), 0.0F));
    }
    if (!chunk.samples.empty()) {
        feed.yield(chunk.samples);
    }
    if (source != Source::them) {
        return;
    }
    std::lock_guard guard(checks_->lock);
    // Only real samples of the call count here; the zeros that fill gaps are not passed to the
    // check.
    const auto result = checks_->call.feed(chunk.samples);
    if (result == CallAudioCheck::Result::noCallAudio && events_.noCallAudio) {
        events_.noCallAudio();
    } else if (result == CallAudioCheck::Result::callAudioHeard && events_.callAudioHeard) {
        events_.callAudioHeard();
    }
}

asio::awaitable<void> MeetingRecorder::feedPipeline(AsyncStream<std::vector<float>> feed, Source source)
{
    while (auto samples = co_await feed.next()) {
        co_await pipeline_->feed(std::move(*samples), source);
    }
}

void MeetingRecorder::fail(MeetingStopReason reason)
{
    // The first reason wins, which keeps the failed event to one per meeting.
    if (failure_) {
        return;
    }
    failure_ = reason;
    if (events_.failed) {
        events_.failed(reason);
    }
}

void MeetingRecorder::streamEnded(Source source)
{
    // The insert comes first, so the loss is recorded even during a stop, when no event is sent. A
    // second report for the same lane ends here.
    if (!lost_.insert(source).second || stopping_) {
        return;
    }
    {
        std::lock_guard guard(checks_->lock);
        checks_->stalls.erase(source);
    }
    logger.notice("Meeting %s stream stopped by itself", laneName(source));
    // Only lanes that started are counted: if the microphone runs alone, losing it is already
    // deviceLost.
    const bool allLost = std::all_of(inputs_.begin(), inputs_.end(),
                                     [&](const auto& entry) { return lost_.contains(entry.first); });
    if (allLost) {
        fail(MeetingStopReason::deviceLost);
    } else if (events_.lost) {
        events_.lost(source);
    }
}

// Ticks each lane's stall check once a second until cancelled. The change is copied out under the
// lock and reported after it is released, so a handler never holds up the capture callback.
asio::awaitable<void> MeetingRecorder::watchStalls()
{
    while (true) {
        try {
            co_await sleep_(std::chrono::seconds(1));
        } catch (...) {
            co_return;
        }
        if (co_await isTaskCancelled()) {
            co_return;
        }
        for (const auto source : { Source::you, Source::them }) {
            std::optional<StallCheck::Change> change;
            {
                std::lock_guard guard(checks_->lock);
                if (auto found = checks_->stalls.find(source); found != checks_->stalls.end()) {
                    change = found->second.tick();
                }
            }
            if (!change) {
                continue;
            }
            const bool stalled = *change == StallCheck::Change::stalled;
            logger.notice("Meeting %s stream %s", laneName(source), stalled ? "stalled" : "resumed");
            if (events_.stalled) {
                events_.stalled(source, stalled);
            }
        }
    }
}

asio::awaitable<void> MeetingRecorder::stop()
{
    return isolated<void>([self = shared_from_this()]() -> asio::awaitable<void> {
        if (!self->stopping_) {
            auto stopped = SharedResult<bool>::make();
            // Set before anything is awaited, so start refuses new calls from here on and further
            // stops share this result.
            self->stopping_ = stopped;
            auto started = self->starting_;
            spawnTask(self->executor(), [self, started, stopped]() -> asio::awaitable<void> {
                if (started) {
                    // A failed start is its own callers' concern; the lanes and files still have
                    // to be finished.
                    try {
                        co_await started->wait();
                    } catch (...) {
                    }
                }
                co_await self->finishAll();
                stopped->succeed(true);
            });
        }
        auto stopped = self->stopping_;
        co_await stopped->wait();
    });
}

// Shuts down from the source to the pipeline, each stage drained before the next is closed. Errors
// from streams and files are logged and passed over, so one lane cannot keep the other from being
// finished.
asio::awaitable<void> MeetingRecorder::finishAll()
{
    if (shutDown_) {
        co_return;
    }
    shutDown_ = true;
    watcher_.cancel();
    // The watcher's sleep must be over before the stop returns: its sleeper may go with
    // the caller.
    if (auto watcher = watcherDone_) {
        co_await watcher->wait();
    }
    for (const auto& [source, input] : inputs_) {
        try {
            co_await stream(source)->stopStreaming();
        } catch (...) {
            logger.error("Stopping the meeting's %s stream failed: %s", laneName(source),
                         describe(std::current_exception()).c_str());
        }
    }
    for (const auto& [source, input] : inputs_) {
        input.chunks.finish();
    }
    for (const auto& consumer : consumers_) {
        co_await consumer->wait();
    }
    for (auto& [source, writer] : writers_) {
        if (writer->closed()) {
            continue;
        }
        try {
            writer->close();
        } catch (...) {
            logger.error("Closing the meeting's %s file failed: %s", laneName(source),
                         describe(std::current_exception()).c_str());
        }
    }
    // Only now, because consumers yield into these queues until their last chunk is written.
    // Finishing them earlier would cut the end of the meeting off from the pipeline.
    for (const auto& [source, input] : inputs_) {
        input.feed.finish();
    }
    for (const auto& feeder : feeders_) {
        co_await feeder->wait();
    }
    co_await pipeline_->finish();
}

} // namespace corvane
