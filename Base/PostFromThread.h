#pragma once

#include <asio/post.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace corvane {

//! Held shut by a posting thread until it let go of everything of the target executor's.
using PostGate = std::shared_ptr<std::atomic<bool>>;

//! Opens a gate from `postGated`.
inline void openGate(const PostGate& gate)
{
    gate->store(true, std::memory_order_release);
}

//! Posts `handler` to `executor`; it runs once the returned gate is opened. A thread that is
//! not the executor's opens it after releasing its own copies of the executor: the handler
//! may end the executor's context (a test's io_context, the main loop at exit), and a strand
//! copy released after that would touch the freed strand service.
template <class Executor, class Handler>
PostGate postGated(const Executor& executor, Handler handler)
{
    auto gate = std::make_shared<std::atomic<bool>>(false);
    asio::post(executor, [gate, handler = std::move(handler)]() mutable {
        // Waits, at most for a few instructions of the posting thread.
        while (!gate->load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        std::move(handler)();
    });
    return gate;
}

//! `postGated` for a thread that holds no other copy of `executor`: takes it, releases it
//! and opens the gate.
template <class Executor, class Handler>
void postFromThread(Executor executor, Handler handler)
{
    auto gate = postGated(executor, std::move(handler));
    executor = Executor();
    openGate(gate);
}

} // namespace corvane
