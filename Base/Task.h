#pragma once

#include "Base/Error.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace corvane {

//! A handle on a detached top-level task. The task runs on its executor whether or not
//! the handle is kept; `cancel()` asks it to stop (it ends at its next suspension point
//! with the cancellation error). Copies share the task.
class TaskHandle {
public:
    TaskHandle() = default;

    //! Requests cancellation; safe from any thread, and after the task ended.
    void cancel() const;
    //! True once the task has returned or thrown.
    bool isFinished() const { return state_ && state_->finished.load(); }
    //! True when this handle refers to a task.
    explicit operator bool() const { return state_ != nullptr; }

    struct State {
        asio::any_io_executor executor;
        asio::cancellation_signal signal;
        std::atomic<bool> finished { false };
        std::atomic<bool> cancelRequested { false };
    };

    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

//! Starts `work` as a new top-level task on a strand of its own over `executor` (one step at
//! a time, so that `cancel()` is safe on a pool too). `onDone` (optional) runs on that strand
//! with the task's error, or null when it returned normally; without it an error other than
//! the cancellation is logged.
TaskHandle spawnTask(asio::any_io_executor executor, std::function<asio::awaitable<void>()> work,
                     std::function<void(std::exception_ptr)> onDone = {});

//! Throws the cancellation error when the current task has been cancelled.
asio::awaitable<void> checkCancellation();

//! True when the current task has been asked to stop.
asio::awaitable<bool> isTaskCancelled();

} // namespace corvane
