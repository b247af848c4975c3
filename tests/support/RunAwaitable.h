#pragma once

#include "Base/Task.h"
#include "tests/support/RunLoop.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace corvane::test {

//! What a task gave: its value or its error, and how long it took.
template <class T>
struct Awaited {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::chrono::steady_clock::duration elapsed {};

    //! The error as `E`, or nothing when it is none or of another type.
    template <class E>
    std::optional<E> errorAs() const
    {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

//! Runs `work` as a task on `io` (this thread) until it ends or `limit` passes. `whileRunning`,
//! when given, is polled with the task's handle on every turn of the loop (to cancel it, say).
template <class T>
Awaited<T> runAwaitable(asio::io_context& io, std::function<asio::awaitable<T>()> work,
                        std::chrono::milliseconds limit = std::chrono::seconds(5),
                        std::function<void(const TaskHandle&)> whileRunning = {})
{
    Awaited<T> outcome;
    const auto start = std::chrono::steady_clock::now();
    auto handle = spawnTask(
        io.get_executor(),
        [&outcome, work]() -> asio::awaitable<void> { outcome.value = co_await work(); },
        [&outcome, start](std::exception_ptr error) {
            outcome.error = error;
            outcome.elapsed = std::chrono::steady_clock::now() - start;
            outcome.done = true;
        });
    runUntil(
        io,
        [&] {
            if (whileRunning && !outcome.done) {
                whileRunning(handle);
            }
            return outcome.done;
        },
        limit);
    if (!outcome.done) {
        // Never leave the task writing into a dead frame.
        handle.cancel();
        runUntil(io, [&] { return outcome.done; }, std::chrono::seconds(5));
    }
    return outcome;
}

} // namespace corvane::test
