#pragma once

#include "Base/Clock.h"
#include "Base/Error.h"

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

namespace detail {

//! The value a racer hands in; `void` operations hand in nothing.
template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

//! One racing task, cancelled by emitting its signal on its executor.
struct RacerTask {
    asio::any_io_executor executor;
    std::shared_ptr<asio::cancellation_signal> signal;

    void cancel() const
    {
        asio::post(executor, [signal = signal] { signal->emit(asio::cancellation_type::all); });
    }
};

//! The one-shot meeting point of the waiting caller and the two racers. Every field is
//! guarded by `lock`; the caller is resumed, and tasks are cancelled, after unlocking.
template <class T, class Handler>
class Gate {
public:
    using Result = std::pair<std::exception_ptr, std::optional<RaceValue<T>>>;

    //! Hands in the caller's continuation; resumes it at once when a result is in already.
    void set(Handler handler)
    {
        std::optional<std::pair<Handler, Result>> ready;
        {
            std::lock_guard guard(lock_);
            cont_.emplace(std::move(handler));
            if (auto taken = takeReady()) {
                ready.emplace(std::move(*taken));
            }
        }
        if (ready) {
            resume(std::move(*ready));
        }
    }

    //! Registers a racer; one registered after the result is in is cancelled at once.
    void add(RacerTask task)
    {
        {
            std::lock_guard guard(lock_);
            if (!result_) {
                tasks_.push_back(std::move(task));
                return;
            }
        }
        task.cancel();
    }

    //! Offers a result; the first one wins and later ones are dropped.
    void finish(Result result)
    {
        std::optional<std::pair<Handler, Result>> ready;
        std::vector<RacerTask> losers;
        {
            std::lock_guard guard(lock_);
            if (result_) {
                return;
            }
            result_.emplace(std::move(result));
            if (auto taken = takeReady()) {
                ready.emplace(std::move(*taken));
            }
            losers.swap(tasks_);
        }
        if (ready) {
            resume(std::move(*ready));
        }
        for (const auto& task : losers) {
            task.cancel();
        }
    }

    //! The caller's cancellation handler.
    void cancel() { finish({ std::make_exception_ptr(Cancelled()), std::nullopt }); }

private:
    std::optional<std::pair<Handler, Result>> takeReady()
    {
        if (resumed_ || !cont_ || !result_) {
            return std::nullopt;
        }
        resumed_ = true;
        std::pair<Handler, Result> out { std::move(*cont_), std::move(*result_) };
        cont_.reset();
        return out;
    }

    static void resume(std::pair<Handler, Result> ready)
    {
        auto& [handler, result] = ready;
        asio::get_associated_cancellation_slot(handler).clear();
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(result.first, std::move(result.second));
        });
    }

    std::mutex lock_;
    std::optional<Handler> cont_;
    std::optional<Result> result_;
    bool resumed_ = false;
    std::vector<RacerTask> tasks_;
};

} // namespace detail

//! Races `operation` against `sleep(duration)`, each in its own top-level task on the
//! caller's executor. The first to finish decides, at once: the operation's value or error,
//! or `TimedOut` when the sleep ends or throws first. The loser is cancelled and never
//! awaited, so everything the operation touches must be owned by it (captured by value or
//! shared), not borrowed from the caller's frame. Cancelling the caller ends the call with
//! the cancellation error and cancels both tasks.
template <class T>
asio::awaitable<T> withTimeout(Duration duration, Sleeper sleep, std::function<asio::awaitable<T>()> operation)
{
    using Value = detail::RaceValue<T>;
    auto executor = co_await asio::this_coro::executor;
    auto state = co_await asio::this_coro::cancellation_state;
    const bool alreadyCancelled = state.cancelled() != asio::cancellation_type::none;

    auto initiation = [&](auto handler) {
        using Handler = decltype(handler);
        auto gate = std::make_shared<detail::Gate<T, Handler>>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (alreadyCancelled) {
            gate->cancel();
        } else if (slot.is_connected()) {
            slot.assign([gate](asio::cancellation_type) { gate->cancel(); });
        }
        gate->set(std::move(handler));

        auto signalA = std::make_shared<asio::cancellation_signal>();
        asio::co_spawn(
            executor,
            [operation = std::move(operation), gate]() -> asio::awaitable<void> {
                try {
                    if constexpr (std::is_void_v<T>) {
                        co_await operation();
                        gate->finish({ nullptr, Value {} });
                    } else {
                        // Awaited into a local first: this compiler destroys a temporary built
                        // around a co_await expression twice.
                        auto value = co_await operation();
                        gate->finish({ nullptr, std::move(value) });
                    }
                } catch (...) {
                    gate->finish({ std::current_exception(), std::nullopt });
                }
            },
            asio::bind_cancellation_slot(signalA->slot(), [signalA](std::exception_ptr) {}));
        gate->add({ executor, signalA });

        auto signalB = std::make_shared<asio::cancellation_signal>();
        asio::co_spawn(
            executor,
            [sleep = std::move(sleep), duration, gate]() -> asio::awaitable<void> {
                try {
                    co_await sleep(duration);
                } catch (...) {
                    // A sleep that throws counts as elapsed, unless this task was cancelled.
                }
                auto own = co_await asio::this_coro::cancellation_state;
                if (own.cancelled() == asio::cancellation_type::none) {
                    gate->finish({ std::make_exception_ptr(TimedOut()), std::nullopt });
                }
            },
            asio::bind_cancellation_slot(signalB->slot(), [signalB](std::exception_ptr) {}));
        gate->add({ executor, signalB });
    };

    auto value = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                               void(std::exception_ptr, std::optional<Value>)>(
        std::move(initiation), asio::use_awaitable);
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*value);
    }
}

//! `withTimeout` on the real continuous clock.
template <class T>
asio::awaitable<T> withTimeout(Duration duration, std::function<asio::awaitable<T>()> operation)
{
    return withTimeout<T>(duration, realSleeper(), std::move(operation));
}

} // namespace corvane
