#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace corvane {

//! What quitting needs of a background runner (the final pass, the notes): whether it has
//! work in hand, and a way to make it let go.
class RunnerControl {
public:
    virtual ~RunnerControl() = default;
    //! True while the runner has work queued or running; read on the main thread.
    virtual bool isRunning() const = 0;
    //! Empties the queue and cancels the running work; returns once it has ended.
    virtual asio::awaitable<void> cancel() = 0;
};

//! A `RunnerControl` over any runner with `isRunning()` and an awaitable `cancel()`, kept
//! alive by the control.
template <class Runner>
class RunnerControlOf final : public RunnerControl {
public:
    explicit RunnerControlOf(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {}
    bool isRunning() const override { return runner_->isRunning(); }
    asio::awaitable<void> cancel() override
    {
        auto runner = runner_;
        co_await runner->cancel();
    }

private:
    std::shared_ptr<Runner> runner_;
};

template <class Runner>
std::shared_ptr<RunnerControl> runnerControl(std::shared_ptr<Runner> runner)
{
    return std::make_shared<RunnerControlOf<Runner>>(std::move(runner));
}

} // namespace corvane
