#pragma once

#include "Base/Error.h"
#include "Base/SharedResult.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

//! The thread on which one model instance runs all of its MLX work (loads, forward passes,
//! releases), one job at a time in the order asked. Each instance owns a worker of its own,
//! so two models never wait for each other, while one model's generations never overlap.
//!
//! MLX allows computations on several threads at once under these rules, which the workers
//! keep: a stream (and each thread's default stream, compile cache and random key) belongs
//! to the thread that made it; one graph is evaluated by one thread at a time; arrays shared
//! between threads are evaluated before they are shared (a model's weights are evaluated by
//! its loader). The scheduler and the allocator behind them are shared and locked by MLX.
//!
//! Own a worker by a std::shared_ptr: work still queued keeps what it captures alive. The
//! destructor asks every job started through `run` to stop and lets the queued work finish
//! before the thread ends, so that dropping a model mid-generation does not wait for the
//! whole generation.
class MlxWorker {
public:
    MlxWorker();
    //! Runs the work already queued, then ends the thread (from the worker's own thread, or
    //! at the end of the process, the thread is left to finish on its own).
    ~MlxWorker();
    MlxWorker(const MlxWorker&) = delete;
    MlxWorker& operator=(const MlxWorker&) = delete;

    //! Queues `work` without waiting for it.
    void post(std::function<void()> work);
    //! Refuses all later work (it is dropped, and its callers never resume). For the end of
    //! the process.
    void close();
    //! Whether the caller runs on this worker's thread.
    bool isCurrent() const;

    //! Runs `job` on the worker and resumes the caller on its own executor with its value or
    //! error. Cancelling the caller resumes it at once with the cancellation error and sets
    //! the flag `job` receives, which a long job checks between steps; a job cancelled
    //! before it started does not run.
    template <class T>
    asio::awaitable<T> run(std::function<T(const std::atomic<bool>& stop)> job)
    {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        track(stop);
        auto result = SharedResult<T>::make();
        post([job = std::move(job), stop, result] {
            if (stop->load()) {
                result->fail(std::make_exception_ptr(Cancelled()));
                return;
            }
            try {
                result->succeed(job(*stop));
            } catch (...) {
                result->fail(std::current_exception());
            }
        });
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value.emplace(co_await result->wait());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            stop->store(true);
            std::rethrow_exception(failure);
        }
        co_return std::move(*value);
    }

    struct Thread; //!< the thread and its queue (MlxWorker.cpp)

private:
    //! Notes a job's stop flag, which the destructor raises.
    void track(const std::shared_ptr<std::atomic<bool>>& stop);

    std::shared_ptr<Thread> thread_;
};

} // namespace corvane
