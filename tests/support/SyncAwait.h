#pragma once

#include "tests/support/RunLoop.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace corvane::test {

//! Lets other threads that still hold work-tracking executors of `io` (an actor's strand
//! finishing its completion, say) release them before `io` is destroyed.
inline void drain(asio::io_context& io, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    io.restart();
    io.run_for(limit);
}

//! Runs `operation` to its end on a private io_context and returns its result (or throws
//! its error). Fails the wait after `limit`.
template <class T>
T syncAwait(asio::awaitable<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    const bool done = runUntil(
        io, [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
    if (!done) {
        throw std::runtime_error("the operation did not finish in time");
    }
    drain(io);
    return future.get();
}

} // namespace corvane::test
