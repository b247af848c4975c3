/*
 * Takes one meeting at a time from idle through starting to recording and back, and calls
 * `changed` when state, notice, levels or speakers change. start and stop run their work in tasks
 * of their own and wait on a shared result, so several callers can wait for the same stop.
 * Recorder events are passed to the main executor and dropped there if their meeting is no longer
 * current. After a stop, the row is marked as finishing, the state goes idle, and the finish
 * dependency runs separately.
 */
#include "Meetings/Controller/MeetingController.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/WithTimeout.h"

#include <algorithm>

namespace corvane {

namespace {

const Logger logger(LogCategory::meetings);

long long asLL(std::int64_t value)
{
    return static_cast<long long>(value);
}

} // namespace

//! Each lane keeps only its newest level; at most one hand-over per lane waits on the main
//! thread, so the main thread never works through a backlog of old levels.
struct MeetingController::Levels {
    std::array<std::atomic<float>, 2> value {};
    std::array<std::atomic<bool>, 2> pending {};
    // Cleared by reset, so a hand-over still queued from an ended meeting sets no level.
    std::atomic<bool> live { true };
};

MeetingController::MeetingController(asio::any_io_executor mainExecutor, MeetingDependencies deps)
    : main_(std::move(mainExecutor)), deps_(std::move(deps))
{
}

MeetingController::~MeetingController()
{
    // Timers end; nobody is told, the observers may be gone already.
    changed = [] {};
    reset();
}

// Returns when the attempt is over, whether it worked or not; the outcome shows in the state and
// the notice. A call while not idle returns at once, without waiting for the attempt in progress.
asio::awaitable<void> MeetingController::start()
{
    if (state_.kind != State::Case::idle) {
        co_return;
    }
    // Set before the first suspension, so that a second call meets the check above.
    setState({ State::Case::starting });
    setNotice(std::nullopt);
    auto done = SharedResult<bool>::make();
    starting_ = done;
    auto self = shared_from_this();
    spawnTask(main_, [self]() -> asio::awaitable<void> { co_await self->runStart(); },
              [done](std::exception_ptr error) {
                  if (error && !isCancellation(error)) {
                      logger.error("A meeting's start failed: %s", describe(error).c_str());
                  }
                  // Completed even after an error; otherwise start, and any stop waiting for this
                  // start, would never return.
                  done->succeed(true);
              });
    co_await done->wait();
}

void MeetingController::endStart(std::optional<MeetingNotice> notice)
{
    reset();
    recorder_ = nullptr;
    // A stop requested during this attempt must not carry over to the next meeting.
    pendingStop_ = std::nullopt;
    setState({ State::Case::idle });
    setNotice(notice);
}

asio::awaitable<void> MeetingController::runStart()
{
    try {
        deps_.ensureSpeechReady();
    } catch (...) {
        endStart(MeetingNotice::Kind::speechModelNotReady);
        co_return;
    }
    const auto free = deps_.freeSpace ? deps_.freeSpace() : std::nullopt;
    // Unknown free space doesn't block the start; exactly the minimum does.
    if (free && *free <= minimumFreeSpace) {
        endStart(MeetingNotice::Kind::notEnoughDisk);
        co_return;
    }
    std::shared_ptr<LiveDiarizing> diarizer;
    if (deps_.makeLiveDiarizer) {
        auto making = deps_.makeLiveDiarizer();
        diarizer = co_await std::move(making);
    }
    // A stop may have come in while the diarizer was being made. Ending here leaves nothing to
    // clean up, as no row has been created yet.
    if (pendingStop_) {
        endStart(std::nullopt);
        co_return;
    }

    // Read after the wait for the diarizer, so that the wait doesn't count as meeting time.
    const Date startedAt = deps_.now();
    const auto event = deps_.calendarEvent ? deps_.calendarEvent(startedAt) : std::nullopt;
    const auto title = event ? event->title : defaultTitle(startedAt);
    std::int64_t meetingID = 0;
    try {
        meetingID = *deps_.store.create(title, startedAt, true, event ? event->people : std::vector<std::string> {}).id;
    } catch (...) {
        logger.error("Couldn't create a meeting: %s", describe(std::current_exception()).c_str());
        endStart(MeetingNotice::Kind::startFailed);
        co_return;
    }
    // Must be set before the recorder starts, because onMain drops events whose meeting isn't the
    // current one.
    current_ = meetingID;

    auto events = makeEvents(meetingID);
    auto mic = deps_.makeMic();
    auto system = deps_.makeSystem();
    recorder_ = std::make_shared<MeetingRecorder>(
        meetingID, std::move(mic), std::move(system), deps_.files,
        LivePipelineDependencies { deps_.vad, deps_.transcribe, deps_.vocabulary, std::move(diarizer), deps_.store },
        StreamClock { deps_.hostTime(), StreamClock::hostTicksPerSecond() }, std::move(events), deps_.sleep);

    MeetingRecorder::Lanes lanes;
    std::exception_ptr failure;
    try {
        // The local copy keeps the recorder alive for the whole suspended call.
        auto recorder = recorder_;
        lanes = co_await recorder->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logger.error("Meeting %lld didn't start: %s", asLL(meetingID), describe(failure).c_str());
        // Folder and row are deleted in separate blocks, so a failure with one doesn't keep the
        // other.
        try {
            deps_.files.deleteFolder(meetingID);
        } catch (...) {
            logger.error("Couldn't delete meeting %lld's folder: %s", asLL(meetingID),
                         describe(std::current_exception()).c_str());
        }
        try {
            deps_.store.remove(meetingID);
        } catch (...) {
            logger.error("Couldn't delete meeting %lld: %s", asLL(meetingID), describe(std::current_exception()).c_str());
        }
        endStart(MeetingNotice::Kind::startFailed);
        co_return;
    }

    logger.notice("Meeting %lld started (mic: %d, system audio: %d)", asLL(meetingID), int(lanes.mic),
                  int(lanes.system));
    setState(State::recording(meetingID, startedAt));
    // This comes before the lane notices below: while the first-meeting notice shows, raise queues
    // them instead of replacing it.
    if (deps_.firstMeetingSeen && !deps_.firstMeetingSeen()) {
        setNotice(MeetingNotice::Kind::firstMeeting);
    }
    if (!lanes.system) {
        markNoSystemAudio(meetingID);
        lost_.insert(Source::them);
        raise(MeetingNotice::Kind::micOnly);
    } else if (!lanes.mic) {
        lost_.insert(Source::you);
        raise(MeetingNotice::Kind::callOnly);
    }
    // Started without waiting for speech, so a meeting in which nobody ever speaks reaches the
    // silence limit too.
    restartSilenceTimer();
    // A stop that came while the recorder was starting has just left its reason. Running it here,
    // inside the start task, means that callers waiting for the start return after the meeting has
    // stopped.
    if (pendingStop_) {
        const auto reason = *pendingStop_;
        pendingStop_ = std::nullopt;
        co_await stop(reason);
    }
}

// A failure is just logged, and the recording goes on.
void MeetingController::markNoSystemAudio(std::int64_t meetingID)
{
    try {
        if (auto row = deps_.store.meeting(meetingID)) {
            row->hadSystemAudio = false;
            deps_.store.update(*row);
        }
    } catch (...) {
        logger.error("Couldn't update meeting %lld: %s", asLL(meetingID), describe(std::current_exception()).c_str());
    }
}

asio::awaitable<void> MeetingController::stop(MeetingStopReason reason)
{
    switch (state_.kind) {
    case State::Case::idle:
        co_return;
    case State::Case::starting: {
        // The first reason wins; later requests during the start just wait.
        if (!pendingStop_) {
            pendingStop_ = reason;
        }
        if (auto starting = starting_) {
            co_await starting->wait();
        }
        co_return;
    }
    case State::Case::recording:
        break;
    }
    // A stop already under way is joined, and the later caller's reason is dropped.
    if (!stopping_) {
        auto done = SharedResult<bool>::make();
        stopping_ = done;
        auto self = shared_from_this();
        const auto meetingID = state_.meetingID;
        // The work needs its own task: the silence timer's task calls stop, and reset, called from
        // stopWork, cancels that very timer.
        spawnTask(main_, [self, meetingID, reason]() -> asio::awaitable<void> { co_await self->stopWork(meetingID, reason); },
                  [done](std::exception_ptr) { done->succeed(true); });
    }
    // A local copy, since stopWork clears the member before this wait ends.
    auto stopping = stopping_;
    co_await stopping->wait();
}

// False means that the waiting ended at the bound, not that the stop itself failed. Exceptions
// other than the timeout pass through to the caller.
asio::awaitable<bool> MeetingController::stopWithin(MeetingStopReason reason, Duration bound)
{
    std::function<asio::awaitable<void>()> stopping = [self = shared_from_this(), reason]() -> asio::awaitable<void> {
        co_await self->stop(reason);
    };
    auto sleep = deps_.sleep;
    auto bounded = withTimeout<void>(bound, std::move(sleep), std::move(stopping));
    try {
        co_await std::move(bounded);
    } catch (const TimedOut&) {
        logger.error("The meeting didn't stop within %lld ms (%s)",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()),
                     std::string(name(reason)).c_str());
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> MeetingController::stopWork(std::int64_t meetingID, MeetingStopReason reason)
{
    // Taken before the recorder winds down, so that this time isn't added to the meeting.
    const Date endedAt = deps_.now();
    // Clearing current_ first makes onMain drop events that arrive while the recorder is stopping.
    reset();
    if (auto recorder = recorder_) {
        co_await recorder->stop();
        recorder_ = nullptr;
    }
    // If the update fails, the error is logged and the state still goes idle, so another meeting
    // can start.
    try {
        if (auto row = deps_.store.meeting(meetingID)) {
            row->endedAt = endedAt;
            row->status = MeetingRecord::Status::finishing;
            deps_.store.update(*row);
        }
    } catch (...) {
        logger.error("Couldn't update meeting %lld: %s", asLL(meetingID), describe(std::current_exception()).c_str());
    }
    logger.info("Meeting %lld stopped: %s", asLL(meetingID), std::string(name(reason)).c_str());
    setState({ State::Case::idle });
    switch (reason) {
    case MeetingStopReason::user:
    case MeetingStopReason::deviceLost:
        setNotice(MeetingNotice::saved(meetingID));
        break;
    case MeetingStopReason::silence:
        setNotice(MeetingNotice::Kind::stoppedForSilence);
        break;
    case MeetingStopReason::diskFull:
        setNotice(MeetingNotice::Kind::diskFull);
        break;
    case MeetingStopReason::sleep:
    case MeetingStopReason::quit:
        // The first-meeting notice is about a running recording, so it goes; another notice stays
        // up.
        if (notice_ == MeetingNotice(MeetingNotice::Kind::firstMeeting)) {
            setNotice(std::nullopt);
        }
        break;
    }
    // If this stayed set, the next meeting's stop would wait on a finished result and never do its
    // work.
    stopping_ = nullptr;
    if (deps_.finish) {
        // Copied into a task that doesn't hold the controller; callers of stop don't wait for it.
        auto finish = deps_.finish;
        spawnTask(main_, [finish, meetingID]() -> asio::awaitable<void> { co_await finish(meetingID); });
    }
}

// Ends what belongs to the running meeting. state_, notice_ and recorder_ are left alone: endStart
// and stopWork deal with them in their own order.
void MeetingController::reset()
{
    current_ = std::nullopt;
    held_.clear();
    lost_.clear();
    stalled_.clear();
    silenceTimer_.cancel();
    silenceTimer_ = {};
    for (auto& [source, timer] : speakingTimers_) {
        timer.cancel();
    }
    speakingTimers_.clear();
    if (levels_) {
        levels_->live = false;
        levels_ = nullptr;
    }
    if (!speaking_.empty()) {
        speaking_.clear();
        changed();
    }
    setLevel(Source::you, 0);
    setLevel(Source::them, 0);
}

// The meeting is compared when the task runs, not when the event is raised, so an event queued
// before a stop is dropped after it. The locked pointer keeps the controller alive until the
// handler ends.
void MeetingController::onMain(std::weak_ptr<MeetingController> weak, const asio::any_io_executor& main,
                               std::int64_t meetingID, std::function<asio::awaitable<void>(MeetingController&)> handler)
{
    spawnTask(main, [weak, meetingID, handler = std::move(handler)]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self || self->current_ != meetingID) {
            co_return;
        }
        co_await handler(*self);
    });
}

MeetingRecorderEvents MeetingController::makeEvents(std::int64_t meetingID)
{
    auto levels = std::make_shared<Levels>();
    levels_ = levels;
    // A weak pointer, because the controller owns the recorder that receives these callbacks; a
    // strong one could form a cycle.
    std::weak_ptr<MeetingController> weak = weak_from_this();
    auto main = main_;
    MeetingRecorderEvents events;
    events.level = [levels, weak, main](Source source, float value) {
        const auto lane = std::size_t(source);
        levels->value[lane] = value;
        // The value is stored before this test: if a hand-over is already queued, it will pick up
        // the newer value, and nothing more needs posting.
        if (levels->pending[lane].exchange(true)) {
            return;
        }
        asio::post(main, [levels, weak, source, lane] {
            // Cleared before the value is read. A level arriving after this posts a new hand-over,
            // so the last one isn't lost.
            levels->pending[lane] = false;
            auto self = weak.lock();
            if (self && levels->live) {
                self->setLevel(source, levels->value[lane]);
            }
        });
    };
    events.speech = [weak, main, meetingID](Source source) {
        onMain(weak, main, meetingID, [source](MeetingController& self) -> asio::awaitable<void> {
            self.speechHeard(source);
            co_return;
        });
    };
    events.noCallAudio = [weak, main, meetingID] {
        onMain(weak, main, meetingID, [](MeetingController& self) -> asio::awaitable<void> {
            self.raise(MeetingNotice::Kind::noCallAudio);
            co_return;
        });
    };
    events.callAudioHeard = [weak, main, meetingID] {
        onMain(weak, main, meetingID, [](MeetingController& self) -> asio::awaitable<void> {
            self.callAudioHeard();
            co_return;
        });
    };
    events.failed = [weak, main, meetingID](MeetingStopReason reason) {
        onMain(weak, main, meetingID, [meetingID, reason](MeetingController& self) -> asio::awaitable<void> {
            logger.error("Meeting %lld recorder failed: %s", asLL(meetingID), std::string(name(reason)).c_str());
            auto keep = self.shared_from_this();
            co_await keep->stop(reason);
        });
    };
    events.lost = [weak, main, meetingID](Source source) {
        onMain(weak, main, meetingID, [source](MeetingController& self) -> asio::awaitable<void> {
            self.lost_.insert(source);
            self.raiseLaneNotice(laneNotice(source));
            co_return;
        });
    };
    events.stalled = [weak, main, meetingID](Source source, bool stalled) {
        onMain(weak, main, meetingID, [source, stalled](MeetingController& self) -> asio::awaitable<void> {
            self.laneStalled(source, stalled);
            co_return;
        });
    };
    return events;
}

// The notice names what remains: without the call's audio there is just the microphone, and the
// reverse.
MeetingNotice MeetingController::laneNotice(Source source)
{
    return source == Source::them ? MeetingNotice::Kind::micOnly : MeetingNotice::Kind::callOnly;
}

void MeetingController::removeHeld(MeetingNotice notice)
{
    std::erase(held_, notice);
}

// Does nothing if the notice is already shown or held. Unless the first-meeting notice is up, it
// replaces the current one, which is not kept.
void MeetingController::raise(MeetingNotice notice)
{
    if (notice_ == notice || std::find(held_.begin(), held_.end(), notice) != held_.end()) {
        return;
    }
    if (notice_ && notice_->kind == MeetingNotice::Kind::firstMeeting) {
        held_.push_back(notice);
        return;
    }
    setNotice(notice);
}

// Shows the notice at once and puts the current one at the front of the queue. With firstMeeting
// shown and noCallAudio held, micOnly comes up and the queue becomes firstMeeting, noCallAudio.
void MeetingController::raiseLaneNotice(MeetingNotice notice)
{
    removeHeld(notice);
    if (notice_ && *notice_ != notice) {
        held_.insert(held_.begin(), *notice_);
    }
    setNotice(notice);
}

void MeetingController::dismissNotice()
{
    if (held_.empty()) {
        setNotice(std::nullopt);
        return;
    }
    const auto next = held_.front();
    held_.erase(held_.begin());
    setNotice(next);
}

void MeetingController::dismissFirstMeeting()
{
    if (deps_.markFirstMeetingSeen) {
        deps_.markFirstMeetingSeen();
    }
    dismissNotice();
}

void MeetingController::callAudioHeard()
{
    // Removed from the queue first, so that dismissing the shown notice can't bring it back.
    removeHeld(MeetingNotice::Kind::noCallAudio);
    if (notice_ == MeetingNotice(MeetingNotice::Kind::noCallAudio)) {
        dismissNotice();
    }
}

void MeetingController::laneStalled(Source source, bool stalled)
{
    if (stalled) {
        stalled_.insert(source);
        raiseLaneNotice(laneNotice(source));
        return;
    }
    stalled_.erase(source);
    const auto own = laneNotice(source);
    removeHeld(own);
    // Another notice is showing, and the queued copy is already gone, so there is nothing more to
    // do.
    if (notice_ != own) {
        return;
    }
    const auto other = source == Source::you ? Source::them : Source::you;
    // The other lane may still be out. If both stalled and the call's lane recovers while micOnly
    // shows, callOnly takes its place, and its queued copy is removed so that it doesn't appear
    // twice.
    if (lost_.contains(other) || stalled_.contains(other)) {
        const auto otherNotice = laneNotice(other);
        setNotice(otherNotice);
        removeHeld(otherNotice);
    } else {
        dismissNotice();
    }
}

// Marks the lane as speaking until speakingHold passes without a new event, and pushes back the
// silence limit.
void MeetingController::speechHeard(Source source)
{
    speaking_.insert(source);
    changed();
    if (auto found = speakingTimers_.find(source); found != speakingTimers_.end()) {
        // Otherwise the earlier timer would end the mark too soon, counting from the previous
        // speech.
        found->second.cancel();
    }
    // A waiting timer must not keep the controller alive, since the destructor is what cancels the
    // timers left over.
    std::weak_ptr<MeetingController> weak = weak_from_this();
    auto sleep = deps_.sleep;
    speakingTimers_[source] = spawnTask(main_, [weak, sleep, source]() -> asio::awaitable<void> {
        co_await sleep(speakingHold);
        // Checked after the sleep, so that a cancelled timer doesn't clear a mark that a newer one
        // now looks after.
        if (co_await isTaskCancelled()) {
            co_return;
        }
        if (auto self = weak.lock()) {
            self->speaking_.erase(source);
            self->changed();
        }
    });
    restartSilenceTimer();
}

// Called when recording begins and whenever speech is heard, so the limit runs from the later of
// the two.
void MeetingController::restartSilenceTimer()
{
    silenceTimer_.cancel();
    std::weak_ptr<MeetingController> weak = weak_from_this();
    auto sleep = deps_.sleep;
    const auto limit = deps_.silenceLimit;
    silenceTimer_ = spawnTask(main_, [weak, sleep, limit]() -> asio::awaitable<void> {
        co_await sleep(limit);
        if (co_await isTaskCancelled()) {
            co_return;
        }
        if (auto self = weak.lock()) {
            co_await self->stop(MeetingStopReason::silence);
        }
    });
}

void MeetingController::setState(State state)
{
    if (state_ == state) {
        return;
    }
    state_ = state;
    // Called after the member is set, so an observer that reads the state sees the new one.
    changed();
}

void MeetingController::setNotice(std::optional<MeetingNotice> notice)
{
    if (notice_ == notice) {
        return;
    }
    notice_ = notice;
    changed();
}

void MeetingController::setLevel(Source source, float value)
{
    auto& level = source == Source::you ? youLevel_ : themLevel_;
    // Repeated equal levels cause no notification, including the zeros that reset sets when the
    // lanes are already at zero.
    if (level == value) {
        return;
    }
    level = value;
    changed();
}

} // namespace corvane
