#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

//! Threads of their own for blocking work that has no worker to run on (a download, say).
//! Unlike detached threads they cannot outlive their owner: destroying it raises every
//! job's cancellation flag and joins every thread, so the shared instance stops them at
//! exit before the globals they use go away.
class OffThreadWorkers {
public:
    OffThreadWorkers() = default;
    ~OffThreadWorkers();
    OffThreadWorkers(const OffThreadWorkers&) = delete;
    OffThreadWorkers& operator=(const OffThreadWorkers&) = delete;

    //! The process's instance, stopped at exit.
    static OffThreadWorkers& shared();

    //! Runs `job` on a new thread. `cancel` is the job's flag, raised when the owner stops.
    //! False (and `job` not run) once stopping has begun.
    bool start(std::function<void()> job, std::shared_ptr<std::atomic<bool>> cancel);
    //! True once the owner has begun to stop: a job should then not hand its result on.
    bool isStopping() const { return stopping_.load(); }
    //! Threads started and not yet joined.
    std::size_t running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancel;
        std::atomic<bool> finished { false };
    };
    void reapFinished();

    mutable std::mutex lock_;
    std::list<Worker> workers_; //!< guarded by lock_
    std::atomic<bool> stopping_ { false };
};

} // namespace corvane
