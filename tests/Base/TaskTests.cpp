#include "Base/Error.h"
#include "Base/Executors.h"
#include "Base/OffThreadWorkers.h"
#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "tests/support/LogRecorder.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

//! Waits (really) until `done` holds or `limit` passes.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// The cleanup model's pattern: a load task on the shared pool awaits a result that another
// thread delivers, while `remove()` cancels the task from a third thread. The cancellation
// and the task's own steps must never run at once (ThreadSanitizer checks this run).
TEST(TaskHandle, CancelFromAnotherThreadWhileAPoolTaskAwaitsIsSafe)
{
    constexpr int rounds = 300;
    std::atomic<int> ended { 0 };
    std::atomic<int> unexpected { 0 };
    for (int round = 0; round < rounds; ++round) {
        auto result = SharedResult<int>::make();
        auto task = spawnTask(
            backgroundExecutor(), [result]() -> asio::awaitable<void> { co_await result->wait(); },
            [&](std::exception_ptr error) {
                if (error && !isCancellation(error)) {
                    ++unexpected;
                }
                ++ended;
            });
        std::thread producer([result, round] { result->succeed(round % 2); });
        std::thread canceller([task] { task.cancel(); });
        producer.join();
        canceller.join();
    }
    ASSERT_TRUE(eventually([&] { return ended.load() == rounds; })) << ended.load() << " of " << rounds << " ended";
    EXPECT_EQ(unexpected.load(), 0);
}

TEST(TaskHandle, CancelStopsAPoolTaskAtItsNextWaitAndIsHarmlessAfterTheEnd)
{
    auto result = SharedResult<int>::make();
    std::atomic<bool> ended { false };
    std::exception_ptr outcome;
    auto task = spawnTask(
        backgroundExecutor(), [result]() -> asio::awaitable<void> { co_await result->wait(); },
        [&](std::exception_ptr error) {
            outcome = error;
            ended = true;
        });
    task.cancel();
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    EXPECT_TRUE(isCancellation(outcome));
    EXPECT_TRUE(task.isFinished());
    task.cancel(); // after the end: nothing happens
    EXPECT_FALSE(result->isDone());
}

// A task started without a completion handler has nobody to hand its error to: it is logged,
// while a cancellation (the normal way to stop a task) is not.
TEST(SpawnTask, LogsTheErrorOfATaskWithoutCompletionHandler)
{
    test::LogRecorder log;
    asio::io_context io;
    spawnTask(io.get_executor(), []() -> asio::awaitable<void> {
        throw std::runtime_error("the disk is gone");
        co_return;
    });
    spawnTask(io.get_executor(), []() -> asio::awaitable<void> {
        throw Cancelled();
        co_return;
    });
    io.run();
    EXPECT_EQ(log.count("the disk is gone"), 1u);
    EXPECT_EQ(log.count("cancel"), 0u);
}

// Blocking work on threads of their own is stopped and joined when its owner goes (the
// process's exit for the shared instance): nothing keeps running past it.
TEST(OffThreadWorkers, StoppingRaisesEveryFlagAndJoinsEveryThread)
{
    std::atomic<int> stoppedByFlag { 0 };
    std::atomic<int> started { 0 };
    {
        OffThreadWorkers workers;
        for (int i = 0; i < 3; ++i) {
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            ASSERT_TRUE(workers.start(
                [&, cancel] {
                    ++started;
                    while (!cancel->load()) {
                        std::this_thread::sleep_for(1ms);
                    }
                    ++stoppedByFlag;
                },
                cancel));
        }
        ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
        EXPECT_EQ(workers.running(), 3u);
    }
    EXPECT_EQ(stoppedByFlag.load(), 3);
}
