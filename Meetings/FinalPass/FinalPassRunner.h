#pragma once

#include "Base/Actor.h"
#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Meetings/FinalPass/FinalPassDependencies.h"
#include "Storage/Records/MeetingRecord.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

//! Finishes stopped meetings one at a time, in the order they came: each gets its final
//! pass (`FinalPass`) with attempt bookkeeping, so that a meeting whose pass keeps failing or
//! crashing ends with its live transcript. At launch it takes up what a quit or a crash left.
//!
//! An actor owned by a `std::shared_ptr`: its state is touched only on its strand, except
//! `running`, which sits behind a lock for `isRunning`.
class FinalPassRunner final : public Actor, public std::enable_shared_from_this<FinalPassRunner> {
public:
    //! The meeting's id and the fraction done while its pass runs; none when its turn is over.
    //! Called on the runner's strand; must not block.
    using Progress = std::function<void(std::int64_t meetingID, std::optional<double> fraction)>;

    //! Starts nothing. Meetings started from now on are this process's: recovery leaves them be.
    FinalPassRunner(FinalPassDependencies deps, Progress onProgress,
                    asio::any_io_executor base = backgroundExecutor());

    //! Whether a pass is being worked on; from any thread, without waiting for the strand.
    bool isRunning() const;

    //! Once at launch, with the single-instance lock held: removes the folders of meetings
    //! that are neither recording nor finishing, marks the meetings an earlier process left
    //! recording as finishing (ended at their start plus the recorded length) and queues
    //! every finishing meeting in start order. Meetings started by this process are not touched.
    asio::awaitable<void> recover();
    //! Queues a meeting (once) and makes sure the queue is being worked through.
    asio::awaitable<void> enqueue(std::int64_t meetingID);
    //! Stops the runner for the rest of the process: the queue is emptied, the pass running is
    //! cancelled (it runs again at the next launch) and later calls queue nothing. Returns once
    //! the drain task has ended.
    asio::awaitable<void> cancel();

private:
    void append(std::int64_t meetingID);
    void startDraining();
    asio::awaitable<void> drain();
    asio::awaitable<void> run(std::int64_t meetingID);
    asio::awaitable<void> attempt(std::int64_t meetingID);
    //! After a pass that ended without a transcript: the attempt is taken back (a cancellation
    //! or a failure outside the recording) or, after the second real failure, the live lines stay.
    void passFailed(std::int64_t meetingID, std::exception_ptr failure, bool cancelled);
    //! Ends the meeting with its live lines: marks it done, then deletes its audio.
    void keepLiveTranscript(MeetingRecord meeting);
    void setRunning(bool running);

    const FinalPassDependencies deps_;
    const Progress onProgress_;
    //! Meetings that started before this instant belong to earlier processes.
    const Date launchedAt_;
    std::deque<std::int64_t> queue_;
    TaskHandle draining_;
    std::shared_ptr<SharedResult<bool>> drained_; //!< delivered when the drain task ends
    bool cancelled_ = false;
    std::optional<std::int64_t> current_;
    mutable std::mutex runningLock_;
    bool running_ = false; //!< guarded by `runningLock_`
};

} // namespace corvane
