/*
 * Works through stopped meetings with a single drain task. `recover` and `enqueue` hop onto the
 * strand, append ids to `queue_` and start the drain, which pops an id, makes it `current_` and
 * runs its attempt. The attempt count is stored before the pass starts and corrected afterwards in
 * `passFailed`, so a pass cut short by a crash still counts. `cancel` sets `cancelled_`, which
 * keeps new ids out, then waits for the drain task to end.
 */
#include "Meetings/FinalPass/FinalPassRunner.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Meetings/FinalPass/FinalPass.h"
#include "Meetings/Recovery/InterruptedMeetings.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <set>

namespace corvane {

namespace {

const Logger logger(LogCategory::meetings);

// `%lld` takes a `long long`, while `std::int64_t` is a plain `long` on some platforms.
long long ll(std::int64_t value)
{
    return static_cast<long long>(value);
}

//! The store keeps dates to the millisecond, rounded down.
Date storedPrecision(Date date)
{
    // Lets the launch time be compared with stored start times. With a launch at 5.0004 s and a
    // meeting started at 5.0007 s, stored as 5.000, an unrounded launch time would make that
    // meeting look older than the process.
    return std::chrono::floor<std::chrono::milliseconds>(date);
}

} // namespace

// The clock is read through `deps_`, as `deps` has been moved from by then; this relies on `deps_`
// being declared before `launchedAt_`.
FinalPassRunner::FinalPassRunner(FinalPassDependencies deps, Progress onProgress, asio::any_io_executor base)
    : Actor(std::move(base))
    , deps_(std::move(deps))
    , onProgress_(std::move(onProgress))
    , launchedAt_(storedPrecision(deps_.now()))
{
}

bool FinalPassRunner::isRunning() const
{
    std::lock_guard guard(runningLock_);
    return running_;
}

void FinalPassRunner::setRunning(bool running)
{
    std::lock_guard guard(runningLock_);
    running_ = running;
}

asio::awaitable<void> FinalPassRunner::recover()
{
    return isolated<void>([self = shared_from_this()]() -> asio::awaitable<void> {
        if (self->cancelled_) {
            co_return;
        }
        const auto& store = self->deps_.store;
        const auto& files = self->deps_.files;
        // Listed before the statuses are read, so the folder of a meeting that starts in between
        // is not in the list and can't be deleted below.
        const auto folders = files.folderIDs();
        try {
            std::set<std::int64_t> unfinished;
            for (const auto status : { MeetingRecord::Status::recording, MeetingRecord::Status::finishing }) {
                for (const auto& meeting : store.meetingsWithStatus(status)) {
                    unfinished.insert(*meeting.id);
                }
            }
            for (const auto id : folders) {
                if (unfinished.contains(id) || !files.hasFolder(id)) {
                    continue;
                }
                // Caught per folder, so that one failed deletion doesn't stop the rest of the
                // recovery.
                try {
                    files.deleteFolder(id);
                } catch (const std::exception& e) {
                    logger.error("Couldn't delete meeting %lld's audio: %s", ll(id), e.what());
                }
            }
            // Must come before the query below, which then also finds the meetings just moved from
            // recording to finishing.
            InterruptedMeetings::mark(store, files, self->launchedAt_);
            for (const auto& meeting : store.meetingsWithStatus(MeetingRecord::Status::finishing)) {
                // A meeting this process stopped comes through `enqueue`.
                if (meeting.startedAt < self->launchedAt_) {
                    self->append(*meeting.id);
                }
            }
        } catch (const std::exception& e) {
            logger.error("Couldn't recover unfinished meetings: %s", e.what());
        }
        // Outside the try block: ids queued before a store error are still worked through.
        self->startDraining();
    });
}

asio::awaitable<void> FinalPassRunner::enqueue(std::int64_t meetingID)
{
    return isolated<void>([self = shared_from_this(), meetingID]() -> asio::awaitable<void> {
        self->append(meetingID);
        self->startDraining();
        co_return;
    });
}

asio::awaitable<void> FinalPassRunner::cancel()
{
    return isolated<void>([self = shared_from_this()]() -> asio::awaitable<void> {
        // Set before the wait, during which other calls can run on the strand: `append` then
        // refuses their ids and no new drain can start.
        self->cancelled_ = true;
        self->queue_.clear();
        if (!self->draining_) {
            co_return;
        }
        auto drained = self->drained_;
        self->draining_.cancel();
        co_await drained->wait();
    });
}

void FinalPassRunner::append(std::int64_t meetingID)
{
    // With 5 running and 7 and 9 queued, appending 5 or 9 changes nothing, while 3 goes to the
    // end. A meeting whose turn is over may be queued again.
    if (cancelled_ || current_ == meetingID || std::find(queue_.begin(), queue_.end(), meetingID) != queue_.end()) {
        return;
    }
    queue_.push_back(meetingID);
}

void FinalPassRunner::startDraining()
{
    if (draining_ || queue_.empty()) {
        return;
    }
    // One result per drain task. It succeeds even when the task ended with an exception, since
    // `cancel` only needs to know that the task is over.
    auto drained = SharedResult<bool>::make();
    drained_ = drained;
    draining_ = spawnTask(
        executor(), [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->drain(); },
        [drained](std::exception_ptr) { drained->succeed(true); });
}

asio::awaitable<void> FinalPassRunner::drain()
{
    for (;;) {
        if (queue_.empty()) {
            current_.reset();
            setRunning(false);
            // Cleared with no suspension since the queue was found empty. An id appended later on
            // the strand therefore sees no drain and starts a new one, rather than waiting in a
            // queue nobody reads.
            draining_ = TaskHandle();
            co_return;
        }
        const auto id = queue_.front();
        queue_.pop_front();
        // Set in the same uninterrupted stretch as the pop, so `append` finds the id either in the
        // queue or here and can't add it twice.
        current_ = id;
        setRunning(true);
        co_await run(id);
    }
}

asio::awaitable<void> FinalPassRunner::run(std::int64_t meetingID)
{
    std::exception_ptr failure;
    try {
        co_await attempt(meetingID);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation before the attempt began leaves nothing to report.
    if (failure && !isCancellation(failure)) {
        logger.error("Couldn't finish meeting %lld: %s", ll(meetingID), describe(failure).c_str());
    }
    // Reached after success, failure and cancellation alike; errors stop in this method, so the
    // drain goes on to the next meeting.
    onProgress_(meetingID, std::nullopt);
}

asio::awaitable<void> FinalPassRunner::attempt(std::int64_t meetingID)
{
    const auto& store = deps_.store;
    const auto& files = deps_.files;
    auto meeting = store.meeting(meetingID);
    if (!meeting) {
        files.deleteFolder(meetingID);
        co_return;
    }
    if (!files.hasFolder(meetingID)) {
        logger.info("Meeting %lld has no audio; keeping its live transcript", ll(meetingID));
        meeting->status = MeetingRecord::Status::done;
        store.update(*meeting);
        co_return;
    }
    // Catches passes that ended with the process. A crash in the first pass leaves 1 stored, which
    // allows a second; a crash in that one leaves 2, and the next turn ends here without a pass.
    if (meeting->finalPassAttempts > 1) {
        logger.error("Final pass for meeting %lld never finished in %ld attempts; giving up", ll(meetingID),
                     static_cast<long>(meeting->finalPassAttempts));
        keepLiveTranscript(*meeting);
        co_return;
    }
    // Stored before the pass begins, because a crash leaves no later chance to count it.
    meeting->finalPassAttempts += 1;
    store.update(*meeting);

    std::exception_ptr failure;
    try {
        auto self = shared_from_this();
        auto pass = FinalPass::run(meetingID, deps_,
                                   [self, meetingID](double fraction) { self->onProgress_(meetingID, fraction); });
        co_await std::move(pass);
    } catch (...) {
        // Carried out of the handler because `co_await` is not allowed inside a catch block, and
        // the cancellation state is awaited below.
        failure = std::current_exception();
    }
    if (!failure) {
        logger.info("Final pass finished meeting %lld", ll(meetingID));
        co_return;
    }
    // Read in place: once the task is cancelled, awaiting another coroutine throws.
    const auto state = co_await asio::this_coro::cancellation_state;
    // Either sign is enough: a cancelled pass may surface as some other error, which must not use
    // up an attempt.
    const bool taskCancelled = state.cancelled() != asio::cancellation_type::none;
    passFailed(meetingID, failure, taskCancelled || isCancellation(failure));
}

void FinalPassRunner::passFailed(std::int64_t meetingID, std::exception_ptr failure, bool cancelled)
{
    // Read again because the record may have changed or gone while the pass was suspended; writing
    // back the copy from `attempt` would undo such changes.
    auto meeting = deps_.store.meeting(meetingID);
    if (!meeting) {
        deps_.files.deleteFolder(meetingID);
        return;
    }
    if (cancelled) {
        meeting->finalPassAttempts -= 1;
        deps_.store.update(*meeting);
        logger.info("Final pass for meeting %lld was cancelled; it runs again at the next launch", ll(meetingID));
        return;
    }
    if (FinalPass::failedOutsideTheAudio(failure)) {
        // Nothing was wrong with the recording: the pass is not counted and the audio stays.
        meeting->finalPassAttempts -= 1;
        deps_.store.update(*meeting);
        logger.error("Final pass for meeting %lld couldn't run; it runs again at the next launch: %s",
                     ll(meetingID), describe(failure).c_str());
        return;
    }
    logger.error("Final pass for meeting %lld failed (attempt %ld): %s", ll(meetingID),
                 static_cast<long>(meeting->finalPassAttempts), describe(failure).c_str());
    // The count already includes this pass. At 1 the meeting stays finishing with its audio, for
    // `recover` to queue at the next launch; at 2 the live lines become final.
    if (meeting->finalPassAttempts > 1) {
        keepLiveTranscript(*meeting);
    }
}

void FinalPassRunner::keepLiveTranscript(MeetingRecord meeting)
{
    const auto id = *meeting.id;
    meeting.status = MeetingRecord::Status::done;
    // Written before the audio goes: should the write fail, the meeting keeps its recording.
    deps_.store.update(meeting);
    // A failure here is only logged, as the meeting is already done. `recover` removes the folder
    // at a later launch, since its meeting is neither recording nor finishing.
    try {
        deps_.files.deleteFolder(id);
    } catch (const std::exception& e) {
        logger.error("Couldn't delete audio of %lld: %s", ll(id), e.what());
    }
}

} // namespace corvane
