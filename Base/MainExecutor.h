#pragma once

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace corvane {

//! The main thread's queue. The application's is the GUI event loop; headless tests use
//! an io_context instead and need no queue of this kind.
class MainQueue {
public:
    MainQueue();
    virtual ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    //! Runs `work` later on the main thread. Callable from any thread; once the queue is
    //! closed, work is dropped instead.
    void post(std::function<void()> work);

    //! Where timers and sockets created on the main executor do their waiting; their
    //! completions then hop to the main thread.
    asio::io_context& services() { return services_; }

protected:
    //! Hands `work` to the main thread's loop.
    virtual void enqueue(std::function<void()> work) = 0;
    //! Stops taking work: later posts are dropped.
    void close();
    //! Closes the queue and stops the services thread; subclasses call it in their destructor,
    //! after dropping the work still queued in their loop (that work may own timers whose
    //! service goes with the services context).
    void shutDown();

private:
    std::mutex lock_;
    bool closed_ = false;
    asio::io_context services_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
};

//! An Asio executor over a `MainQueue`: coroutines and handlers bound to it run on the
//! main thread. It converts to `asio::any_io_executor`.
class MainExecutor {
public:
    explicit MainExecutor(MainQueue& queue) noexcept : queue_(&queue) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return queue_->services(); }
    static constexpr asio::execution::blocking_t::never_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    MainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const
    {
        auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
        queue_->post([work] { (*work)(); });
    }

    friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept { return a.queue_ == b.queue_; }
    friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept { return a.queue_ != b.queue_; }

private:
    MainQueue* queue_;
};

} // namespace corvane
