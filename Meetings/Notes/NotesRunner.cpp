/*
 * Writes notes for queued meetings in a single background task. A request, or the recovery of rows
 * still marked as writing, puts an id in the queue and starts the drain task unless there is one;
 * the task takes ids from the front and finishes one run before the next. The public calls and the
 * task share the queue, the current id, the cancelled flag and the task handle, which is why they
 * all work on the actor's strand. The stored rows carry the state across launches.
 */
#include "Meetings/Notes/NotesRunner.h"

#include "Base/Log.h"
#include "Meetings/Notes/NotesFailure.h"
#include "Meetings/Notes/NotesWriter.h"

#include <algorithm>

namespace corvane {

namespace {
const Logger logger(LogCategory::meetings);

bool contains(const std::deque<std::int64_t>& queue, std::int64_t id)
{
    return std::find(queue.begin(), queue.end(), id) != queue.end();
}
} // namespace

std::shared_ptr<NotesRunner> NotesRunner::make(NotesRunnerDependencies deps, ProgressHandler onProgress,
                                               asio::any_io_executor base)
{
    // The constructor is protected, so `std::make_shared` can't reach it. The methods call
    // `shared_from_this()`, which needs a `shared_ptr` to own the object already.
    return std::shared_ptr<NotesRunner>(new NotesRunner(std::move(deps), std::move(onProgress), std::move(base)));
}

NotesRunner::NotesRunner(NotesRunnerDependencies deps, ProgressHandler onProgress, asio::any_io_executor base)
    : Actor(std::move(base)), deps_(std::move(deps)), onProgress_(std::move(onProgress))
{
}

NotesRunner::~NotesRunner() = default;

asio::awaitable<void> NotesRunner::recover()
{
    return isolated<void>([self = shared_from_this()]() -> asio::awaitable<void> {
        try {
            for (const auto& row : self->deps_.store.notesWithStatus(MeetingNotesRecord::Status::writing)) {
                self->append(row.meetingID);
            }
        } catch (...) {
            logger.error("Couldn't recover unfinished notes: %s",
                         NotesFailure::typeName(std::current_exception()).c_str());
        }
        // Runs after a failed read too, so ids already in the queue still get their turn.
        self->startDraining();
        co_return;
    });
}

asio::awaitable<void> NotesRunner::enqueue(std::int64_t meetingID)
{
    return isolated<void>([self = shared_from_this(), meetingID]() -> asio::awaitable<void> {
        // There is no `co_await` between this test and the append, so two requests for one meeting
        // can't both pass it on the strand.
        if (self->cancelled_ || self->current_ == meetingID || contains(self->queue_, meetingID)) {
            co_return;
        }
        try {
            // The row is marked before the id is queued: if the process ends in between, `recover`
            // still finds the meeting. If marking fails, nothing is queued.
            self->deps_.store.notesWriting(meetingID, self->deps_.now());
        } catch (...) {
            logger.error("Couldn't start notes for meeting %lld: %s", static_cast<long long>(meetingID),
                         NotesFailure::typeName(std::current_exception()).c_str());
            co_return;
        }
        self->append(meetingID);
        self->startDraining();
    });
}

asio::awaitable<void> NotesRunner::cancel()
{
    return isolated<void>([self = shared_from_this()]() -> asio::awaitable<void> {
        // Set before the wait below, during which other calls can run on the strand; from here on
        // `enqueue` and `append` turn new ids away.
        self->cancelled_ = true;
        self->queue_.clear();
        while (self->draining_) {
            // The local copy keeps the result alive across the wait. `settle` clears `draining_`
            // before completing it, so the loop test is false on waking.
            auto drained = self->drained_;
            self->draining_.cancel();
            co_await drained->wait();
        }
    });
}

void NotesRunner::append(std::int64_t meetingID)
{
    // `recover` comes here without the test in `enqueue`, and its rows may include a meeting that
    // is already queued or under way.
    if (cancelled_ || current_ == meetingID || contains(queue_, meetingID)) {
        return;
    }
    queue_.push_back(meetingID);
}

void NotesRunner::startDraining()
{
    if (draining_ || queue_.empty()) {
        return;
    }
    auto drained = SharedResult<bool>::make();
    drained_ = drained;
    // Both the task's steps and its completion run on a strand over the actor's.
    const auto settle = [self = shared_from_this(), drained] {
        // `settle` is called at the end of the drain and again by the completion handler. By the
        // second call an `enqueue` may have started another task; comparing `drained_` keeps the
        // old task from clearing the new one's state.
        if (self->drained_ == drained && self->draining_) {
            self->draining_ = {};
            self->current_.reset();
            self->running_ = false;
        }
        drained->succeed(true);
    };
    draining_ = spawnTask(
        executor(), [self = shared_from_this(), settle]() -> asio::awaitable<void> {
            co_await self->drain();
            // In the same step as the drain's last look at the queue: an enqueue after it
            // starts a new task.
            settle();
        },
        [settle](std::exception_ptr) { settle(); });
}

asio::awaitable<void> NotesRunner::drain()
{
    while (!queue_.empty()) {
        const auto meetingID = queue_.front();
        queue_.pop_front();
        // Set in the same step as the pop, so the id is always found either in the queue or here.
        // With 7 and 9 queued, 7 becomes current and 9 waits; another request for 7 does nothing
        // until its run is over.
        current_ = meetingID;
        running_ = true;
        co_await run(meetingID);
        current_.reset();
    }
}

// Takes one meeting from the existence check through the model, the wait and the transcript to the
// stored notes. Each return below follows `finish`, directly or through `fail`, so the listener
// learns that the run is over.
asio::awaitable<void> NotesRunner::run(std::int64_t meetingID)
{
    const auto finish = [&] { onProgress_(meetingID, std::nullopt); };
    // Stores the failure text unless the run was stopped, then finishes.
    const auto fail = [&](std::exception_ptr error, CleanupProvider provider, bool stopped) {
        // The untouched row stays "writing", which is what `recover` searches for; a stored
        // failure would take it off that list.
        if (stopped) {
            finish();
            return;
        }
        logger.error("Notes for meeting %lld failed: %s", static_cast<long long>(meetingID),
                     NotesFailure::typeName(error).c_str());
        try {
            deps_.store.notesFailed(meetingID, deps_.now(), NotesFailure::notesMessage(error, provider));
        } catch (...) {
            logger.error("Couldn't save the failure for meeting %lld: %s", static_cast<long long>(meetingID),
                         NotesFailure::typeName(std::current_exception()).c_str());
        }
        finish();
    };
    // Whether the meeting still exists; an error is returned through `error`.
    const auto exists = [&](std::exception_ptr& error) {
        try {
            return deps_.store.meeting(meetingID).has_value();
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    };

    // `co_await` isn't allowed inside a catch handler, so errors are kept here and dealt with
    // after the block, where `isTaskCancelled()` can be awaited.
    std::exception_ptr error;
    if (!exists(error)) {
        if (error) {
            // No model is resolved yet, so a provider has to be assumed; it affects only the
            // wording.
            fail(error, CleanupProvider::local, co_await isTaskCancelled());
        } else {
            finish();
        }
        co_return;
    }

    const auto resolution = co_await deps_.model();
    if (!resolution.isReady()) {
        try {
            deps_.store.notesFailed(meetingID, deps_.now(), resolution.unavailableText);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            fail(error, CleanupProvider::local, co_await isTaskCancelled());
        } else {
            finish();
        }
        co_return;
    }
    const auto model = resolution.model;
    const auto provider = model->provider();

    // The local model would compete with a meeting or a final pass: wait for them.
    if (provider == CleanupProvider::local) {
        // Cancellation is tested first, so a stopped run doesn't ask `busy` again. With the
        // default 5 s interval, a machine busy for 12 s is asked at about 0, 5, 10 and 15 s, and
        // the run goes on after the last.
        while (!(co_await isTaskCancelled()) && co_await deps_.busy()) {
            bool slept = true;
            try {
                co_await deps_.sleep(deps_.pollInterval);
            } catch (...) {
                slept = false;
            }
            if (!slept) {
                // Stopped while waiting: the row stays "writing" for the next launch.
                finish();
                co_return;
            }
        }
    }
    // The loop above also ends on cancellation, and cloud models skip it altogether, so both cases
    // are caught here before the transcript is read.
    if (co_await isTaskCancelled()) {
        finish();
        co_return;
    }

    // Resolving the model and waiting may have taken long, and the meeting can have been deleted
    // meanwhile.
    if (!exists(error)) {
        if (error) {
            fail(error, provider, co_await isTaskCancelled());
        } else {
            finish();
        }
        co_return;
    }

    std::vector<MeetingSegmentRecord> segments;
    try {
        segments = deps_.store.segments(meetingID);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        fail(error, provider, co_await isTaskCancelled());
        co_return;
    }

    std::string notes;
    try {
        // Holding plain `this` is enough: the drain task owns a `shared_ptr` to the runner for as
        // long as this run lasts.
        std::function<void(NotesProgress)> progress = [this, meetingID](NotesProgress step) {
            onProgress_(meetingID, step);
        };
        notes = co_await NotesWriter::write(std::move(segments), model, std::move(progress));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // An exception caused by cancelling the request arrives here as well; the flag makes
        // `fail` leave the row alone.
        fail(error, provider, co_await isTaskCancelled());
        co_return;
    }

    try {
        // The fixed text for a transcript with too few words comes back as ordinary notes, so it
        // is stored as done, not as a failure.
        deps_.store.notesDone(meetingID, notes, std::string(rawValue(provider)), resolution.name, deps_.now());
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        fail(error, provider, co_await isTaskCancelled());
        co_return;
    }
    finish();
}

} // namespace corvane
