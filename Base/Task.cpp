#include "Base/Task.h"

namespace corvane {

void TaskHandle::cancel() const
{
    if (!state_ || state_->finished.load()) {
        return;
    }
    state_->cancelRequested = true;
    // Cancellation signals are not thread-safe: emit on the task's own executor.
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
    state->executor = executor;
    auto body = [work = std::move(work)]() -> asio::awaitable<void> { co_await work(); };
    asio::co_spawn(executor, std::move(body),
                   asio::bind_cancellation_slot(state->signal.slot(),
                                                [state, onDone = std::move(onDone)](std::exception_ptr error) {
                                                    state->finished = true;
                                                    if (onDone) {
                                                        onDone(error);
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
