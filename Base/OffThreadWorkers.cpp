/*
 * Runs each job on its own thread, which only marks itself finished; the join is left to the next
 * accepted start or to the destructor.
 */
#include "Base/OffThreadWorkers.h"

namespace corvane {

OffThreadWorkers& OffThreadWorkers::shared()
{
    static OffThreadWorkers workers;
    return workers;
}

OffThreadWorkers::~OffThreadWorkers()
{
    std::list<Worker> workers;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        // Swapped out so the joins below run without the lock, which a job may still need for
        // start or running.
        workers.swap(workers_);
    }
    // Every flag goes up before the first join, so the jobs wind down together.
    for (auto& worker : workers) {
        worker.cancel->store(true);
    }
    for (auto& worker : workers) {
        worker.thread.join();
    }
}

bool OffThreadWorkers::start(std::function<void()> job, std::shared_ptr<std::atomic<bool>> cancel)
{
    std::lock_guard guard(lock_);
    if (stopping_) {
        return false;
    }
    reapFinished();
    auto& worker = workers_.emplace_back();
    worker.cancel = std::move(cancel);
    // List nodes never move, so the pointer to finished survives later insertions and the
    // destructor's swap.
    worker.thread = std::thread([job = std::move(job), finished = &worker.finished] {
        try {
            job();
        } catch (...) {
            // A job hands its own errors on; nothing may escape a thread.
        }
        finished->store(true);
    });
    return true;
}

std::size_t OffThreadWorkers::running() const
{
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const auto& worker : workers_) {
        count += worker.finished.load() ? 0 : 1;
    }
    return count;
}

void OffThreadWorkers::reapFinished()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished.load()) {
            // Erasing a thread that is still joinable would terminate the process.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace corvane
