#pragma once

#include "Base/Actor.h"
#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Meetings/Notes/NotesProgress.h"
#include "Meetings/Notes/NotesRunnerDependencies.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

//! Writes meeting notes in the background, one meeting at a time in the order asked for.
//! A meeting's notes row says "writing" from the moment it is queued until it is done or
//! failed, so `recover()` finds unfinished work after a restart. With the local model it
//! waits while meeting work runs. Failures never escape: each becomes a log line and a
//! stored failure text. State lives on the actor's strand; own it by a `std::shared_ptr`.
class NotesRunner : public Actor, public std::enable_shared_from_this<NotesRunner> {
public:
    //! Hears (meeting id, progress) for each step, and (meeting id, none) once per run when
    //! it is over: written, failed, skipped or stopped. Called on the runner's strand.
    using ProgressHandler = std::function<void(std::int64_t, std::optional<NotesProgress>)>;

    static std::shared_ptr<NotesRunner> make(NotesRunnerDependencies deps, ProgressHandler onProgress,
                                             asio::any_io_executor base = backgroundExecutor());
    ~NotesRunner() override;

    //! True from the moment the drain task takes a meeting until its queue is empty. Any thread.
    virtual bool isRunning() const { return running_.load(); }
    //! Queues every meeting whose notes are still "writing", oldest first, and starts.
    virtual asio::awaitable<void> recover();
    //! Marks the meeting's notes as being written and queues it; nothing when the runner is
    //! cancelled, or the meeting is being written or already queued.
    virtual asio::awaitable<void> enqueue(std::int64_t meetingID);
    //! Stops for good: empties the queue, cancels the run under way and waits for it. Rows
    //! still "writing" are resumed at the next launch.
    virtual asio::awaitable<void> cancel();

protected:
    NotesRunner(NotesRunnerDependencies deps, ProgressHandler onProgress, asio::any_io_executor base);

private:
    // On the strand.
    void append(std::int64_t meetingID);
    void startDraining();
    asio::awaitable<void> drain();
    asio::awaitable<void> run(std::int64_t meetingID);

    const NotesRunnerDependencies deps_;
    const ProgressHandler onProgress_;
    std::deque<std::int64_t> queue_;
    TaskHandle draining_;                         //!< the drain task, while there is one
    std::shared_ptr<SharedResult<bool>> drained_; //!< completed when that task ends
    bool cancelled_ = false;
    std::optional<std::int64_t> current_;
    std::atomic<bool> running_ { false };
};

} // namespace corvane
