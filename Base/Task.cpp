#include "Base/Task.h"

#include "Base/Log.h"

#include <asio/strand.hpp>

namespace corvane {

namespace {
const Logger logger(LogCategory::app);
} // namespace

void TaskHandle::cancel() const
{
    if (!state_ || state_->finished.load()) {
        return;
    }
    state_->cancelRequested = true;
    // Cancellation signals and the slots they reach are not thread-safe: emit on the task's
    // own strand, where every step of the task runs too.
    asio::post(state_->executor, [state = state_] {
        if (!state->finished.load()) {
            state->signal.emit(asio::cancellation_type::all);
        }
    });
}

TaskHandle spawnTask(asio::any_io_executor executor, std::function<asio::awaitable<void>()> work,
                     std::function<void(std::exception_ptr)> onDone)
{
    auto state = std::make_shared<TaskHandle::State>();
    // A strand of its own, even on a pool: the cancellation then never runs beside a step
    // of the task (which installs and clears the slots the signal calls into).
    state->executor = asio::make_strand(executor);
    auto body = [work = std::move(work)]() -> asio::awaitable<void> { co_await work(); };
    asio::co_spawn(state->executor, std::move(body),
                   asio::bind_cancellation_slot(state->signal.slot(),
                                                [state, onDone = std::move(onDone)](std::exception_ptr error) {
                                                    state->finished = true;
                                                    if (onDone) {
                                                        onDone(error);
                                                    } else if (error && !isCancellation(error)) {
                                                        // Nobody else sees this error.
                                                        logger.error("A background task failed: %s",
                                                                     describe(error).c_str());
                                                    }
                                                }));
    return TaskHandle(state);
}

asio::awaitable<void> checkCancellation()
{
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
        throw Cancelled();
    }
}

asio::awaitable<bool> isTaskCancelled()
{
    auto cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() != asio::cancellation_type::none;
}

} // namespace corvane
