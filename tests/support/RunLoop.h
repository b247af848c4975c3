#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace corvane::test {

//! Runs `io` on this thread until `done()` holds or `limit` passes; returns `done()`.
//! Returns as soon as the condition holds, so fake clocks cost no real time.
inline bool runUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(5));
        // Bounded: a task that keeps posting itself must not trap the loop.
        for (int i = 0; i < 100 && !done() && io.poll_one() > 0; ++i) {
        }
    }
    return done();
}

} // namespace corvane::test
