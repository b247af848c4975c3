#pragma once

#include "Base/OffThreadWorkers.h"
#include "Base/PostFromThread.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

//! Runs blocking `work` on `worker` (or, without one, on a thread of `OffThreadWorkers`, which
//! exit stops and joins) and resumes the caller on its executor with the result. Cancelling
//! the caller, or the process's exit, sets the flag `work` is handed; `work` decides where it
//! stops (it owns everything it touches, never the caller's frame).
template <class T>
asio::awaitable<T> runOffThread(std::function<T(const std::atomic<bool>& cancel)> work,
                                std::optional<asio::any_io_executor> worker = std::nullopt)
{
    auto initiation = [work = std::move(work), worker](auto handler) mutable {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([cancel](asio::cancellation_type) { *cancel = true; });
        }
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto job = [work = std::move(work), shared, cancel, worker]() mutable {
            std::exception_ptr error;
            std::optional<T> value;
            try {
                value.emplace(work(*cancel));
            } catch (...) {
                error = std::current_exception();
            }
            if (!worker && OffThreadWorkers::shared().isStopping()) {
                return; // the process is ending: its executors may be gone
            }
            // Nothing of the caller's stays on this thread once its handler may run.
            auto executor = asio::get_associated_executor(*shared);
            postFromThread(std::move(executor), [shared = std::move(shared), error, value = std::move(value)]() mutable {
                asio::get_associated_cancellation_slot(*shared).clear();
                std::move (*shared)(error, value ? std::move(*value) : T {});
            });
        };
        if (worker) {
            asio::post(*worker, std::move(job));
        } else {
            // Once exit has begun the work never starts: nobody waits for it any more.
            OffThreadWorkers::shared().start(std::move(job), cancel);
        }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        std::move(initiation), asio::use_awaitable);
}

} // namespace corvane
