#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>

namespace corvane {

//! The process-wide pool on which actors and background work run; it lives until exit.
asio::any_io_executor backgroundExecutor();

//! A new strand on `base`: work posted to it runs one piece at a time, in order.
asio::any_io_executor makeStrand(asio::any_io_executor base = backgroundExecutor());

//! Runs `work` on a strand of its own over `executor` and resumes the caller on its own
//! executor with the result. Cancelling the caller reaches the work (on that strand, so
//! never beside a step of it).
template <class T>
asio::awaitable<T> runOn(asio::any_io_executor executor, std::function<asio::awaitable<T>()> work)
{
    co_return co_await asio::co_spawn(asio::make_strand(executor), std::move(work), asio::use_awaitable);
}

} // namespace corvane
