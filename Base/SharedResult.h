#pragma once

#include "Base/Error.h"
#include "Base/PostFromThread.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

//! A value (or error) produced once by one task and awaited by any number of callers, each
//! from its own executor. A waiter that is cancelled stops waiting at once with the
//! cancellation error; the producer is not affected. Thread-safe.
template <class T>
class SharedResult : public std::enable_shared_from_this<SharedResult<T>> {
public:
    static std::shared_ptr<SharedResult> make() { return std::shared_ptr<SharedResult>(new SharedResult()); }

    //! Delivers the value; later deliveries are ignored.
    void succeed(T value) { complete(nullptr, std::move(value)); }
    //! Delivers an error; later deliveries are ignored.
    void fail(std::exception_ptr error) { complete(std::move(error), std::nullopt); }
    //! True once a value or an error has been delivered.
    bool isDone() const
    {
        std::lock_guard guard(lock_);
        return done_;
    }

    //! The value, or the error rethrown, once delivered.
    asio::awaitable<T> wait()
    {
        auto self = this->shared_from_this();
        // Named, not a temporary: a temporary with captures inside a co_await expression is
        // destroyed twice by this compiler.
        auto initiation = [self](auto handler) { self->addWaiter(std::move(handler)); };
        auto value = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                   void(std::exception_ptr, std::optional<T>)>(
            std::move(initiation), asio::use_awaitable);
        co_return std::move(*value);
    }

private:
    SharedResult() = default;
    //! Posts the resumption of one waiter; the caller opens the gate once it let go of the waiter.
    using Resume = std::function<PostGate(std::exception_ptr, std::optional<T>)>;

    template <class Handler>
    struct Waiter {
        explicit Waiter(Handler h) : handler(std::move(h)), executor(asio::get_associated_executor(handler)) {}
        Handler handler;
        //! Read once here: the handler itself is moved away when the waiter resumes.
        const asio::associated_executor_t<Handler> executor;
        std::atomic<bool> resumed { false };
    };

    template <class Handler>
    void addWaiter(Handler handler)
    {
        auto waiter = std::make_shared<Waiter<Handler>>(std::move(handler));
        // Both the result and a cancellation resume the waiter on its executor; the first wins.
        auto resume = [waiter](std::exception_ptr error, std::optional<T> value) {
            return postGated(waiter->executor, [waiter, error, value = std::move(value)]() mutable {
                if (waiter->resumed.exchange(true)) {
                    return;
                }
                asio::get_associated_cancellation_slot(waiter->handler).clear();
                std::move(waiter->handler)(error, std::move(value));
            });
        };
        auto slot = asio::get_associated_cancellation_slot(waiter->handler);
        if (slot.is_connected()) {
            // On the waiter's own executor: nothing to let go of first.
            slot.assign([resume](asio::cancellation_type) {
                openGate(resume(std::make_exception_ptr(Cancelled()), std::nullopt));
            });
        }
        std::unique_lock guard(lock_);
        if (done_) {
            auto error = error_;
            auto value = value_;
            guard.unlock();
            openGate(resume(error, value));
            return;
        }
        waiters_.push_back(std::move(resume));
    }

    void complete(std::exception_ptr error, std::optional<T> value)
    {
        std::vector<Resume> waiters;
        {
            std::lock_guard guard(lock_);
            if (done_) {
                return;
            }
            done_ = true;
            error_ = error;
            value_ = value;
            waiters.swap(waiters_);
        }
        // The producer may run on any thread: it drops its hold on every waiter (and with it
        // the waiter's executor) before any of them can run.
        std::vector<PostGate> gates;
        gates.reserve(waiters.size());
        for (auto& resume : waiters) {
            gates.push_back(resume(error, value));
        }
        waiters.clear();
        for (const auto& gate : gates) {
            openGate(gate);
        }
    }

    mutable std::mutex lock_;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<T> value_;
    std::vector<Resume> waiters_;
};

} // namespace corvane
