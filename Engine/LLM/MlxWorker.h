#pragma once

#include "Base/Error.h"
#include "Base/SharedResult.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

//! The one thread on which every MLX computation of the process runs: loads, generations
//! and cache clearing, one at a time in the order asked. Keeping MLX on one thread keeps its
//! streams and allocator single-threaded and never blocks a caller's executor.
class MlxWorker {
public:
    //! The process-wide worker; its thread lives until exit.
    static MlxWorker& shared();

    //! Queues `work` without waiting for it.
    void post(std::function<void()> work);
    //! Refuses all later work (it is dropped, and its callers never resume). For the end of
    //! the process.
    void close();

    //! Runs `job` on the worker and resumes the caller on its own executor with its value or
    //! error. Cancelling the caller resumes it at once with the cancellation error and sets
    //! the flag `job` receives, which a long job checks between steps; a job cancelled
    //! before it started does not run.
    template <class T>
    asio::awaitable<T> run(std::function<T(const std::atomic<bool>& stop)> job)
    {
        auto stop = std::make_shared<std::atomic<bool>>(false);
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

private:
    MlxWorker();
    struct Thread;
    std::shared_ptr<Thread> thread_;
};

} // namespace corvane
