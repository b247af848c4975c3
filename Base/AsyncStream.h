#pragma once

#include "Base/Error.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

//! An unbounded stream of values with one consumer: producers `yield` from any thread
//! without waiting; the consumer awaits `next()`, which gives nothing once the stream is
//! finished and drained. Copies share the stream.
template <class T>
class AsyncStream {
public:
    AsyncStream() : state_(std::make_shared<State>()) {}

    //! Appends a value; dropped once the stream is finished. Returns whether it was kept.
    bool yield(T value) const
    {
        std::function<void(std::optional<T>)> waiter;
        {
            std::lock_guard guard(state_->lock);
            if (state_->finished) {
                return false;
            }
            if (!state_->waiter) {
                state_->buffer.push_back(std::move(value));
                return true;
            }
            waiter = std::move(state_->waiter);
            state_->waiter = nullptr;
        }
        waiter(std::move(value));
        return true;
    }

    //! Ends the stream: values already buffered are still delivered.
    void finish() const
    {
        std::function<void(std::optional<T>)> waiter;
        {
            std::lock_guard guard(state_->lock);
            state_->finished = true;
            waiter = std::move(state_->waiter);
            state_->waiter = nullptr;
        }
        if (waiter) {
            waiter(std::nullopt);
        }
    }

    //! The next value, or nothing when the stream has ended. Cancelling the awaiting task
    //! ends the wait with the cancellation error and keeps the stream intact.
    asio::awaitable<std::optional<T>> next() const
    {
        auto state = state_;
        auto initiation = [state](auto handler) {
            using Handler = decltype(handler);
            std::unique_lock guard(state->lock);
            if (!state->buffer.empty() || state->finished) {
                std::optional<T> value;
                if (!state->buffer.empty()) {
                    value = std::move(state->buffer.front());
                    state->buffer.pop_front();
                }
                guard.unlock();
                complete(std::move(handler), nullptr, std::move(value));
                return;
            }
            auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
            auto slot = asio::get_associated_cancellation_slot(**shared);
            const auto ticket = ++state->ticket;
            state->waiter = [shared](std::optional<T> value) {
                if (*shared) {
                    asio::get_associated_cancellation_slot(**shared).clear();
                    complete(std::move(**shared), nullptr, std::move(value));
                    shared->reset();
                }
            };
            if (slot.is_connected()) {
                slot.assign([state, shared, ticket](asio::cancellation_type) {
                    {
                        std::lock_guard inner(state->lock);
                        if (state->ticket != ticket || !state->waiter) {
                            return;
                        }
                        state->waiter = nullptr;
                    }
                    if (*shared) {
                        complete(std::move(**shared), std::make_exception_ptr(Cancelled()), std::nullopt);
                        shared->reset();
                    }
                });
            }
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                void(std::exception_ptr, std::optional<T>)>(std::move(initiation),
                                                                                            asio::use_awaitable);
    }

private:
    struct State {
        std::mutex lock;
        std::deque<T> buffer;
        bool finished = false;
        std::function<void(std::optional<T>)> waiter;
        std::uint64_t ticket = 0;
    };

    template <class Handler>
    static void complete(Handler handler, std::exception_ptr error, std::optional<T> value)
    {
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
        });
    }

    std::shared_ptr<State> state_;
};

} // namespace corvane
