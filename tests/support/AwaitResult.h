#pragma once

#include "Base/Executors.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace corvane::test {

//! Runs an awaitable on the background pool and blocks the test until it ends; its
//! result, or its exception rethrown. Fails the wait (throws) after `limit`, so a hang
//! shows as an error instead of a stuck test.
template <class T>
T awaitResult(asio::awaitable<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto future = asio::co_spawn(backgroundExecutor(), std::move(operation), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error("the operation did not finish in time");
    }
    return future.get();
}

} // namespace corvane::test
