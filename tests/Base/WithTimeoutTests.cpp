/*
 * Races an operation against a sleep through withTimeout and checks who wins, what the caller
 * receives and what becomes of the loser. The fixture spawns the race on its own io_context and
 * records the result in one Outcome, which the completion handler marks as done. The coroutines
 * advance while a test pumps the context with runUntil, and outside the last test the sleeps
 * follow a manual clock. A test that needs the sleep therefore waits until one is pending before
 * it advances the clock or fails the sleep.
 */
#include "Base/AsyncStream.h"
#include "Base/ManualClock.h"
#include "Base/Task.h"
#include "Base/WithTimeout.h"
#include "tests/support/RunLoop.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

struct OwnError : std::runtime_error {
    OwnError() : std::runtime_error("own") {}
};

//! What the race gave the caller.
struct Outcome {
    bool done = false;
    std::optional<int> value;
    std::exception_ptr error;
};

//! An operation that runs until released and does not react to cancellation.
struct Stubborn {
    // Both flags are shared with the coroutine, which can go on running after the call that
    // started it has returned.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

    std::function<asio::awaitable<int>()> operation() const
    {
        return [release = release, finished = finished]() -> asio::awaitable<int> {
            // By default a cancelled coroutine throws at its next co_await. Turning that off lets
            // the loop below run on until it is released.
            co_await asio::this_coro::throw_if_cancelled(false);
            auto executor = co_await asio::this_coro::executor;
            while (!release->load()) {
                // Posting gives the other work on the context its turn on each pass; a plain spin
                // would block the very thread that has to end the race.
                co_await asio::post(executor, asio::use_awaitable);
            }
            *finished = true;
            co_return 7;
        };
    }
};

class WithTimeoutTest : public ::testing::Test {
protected:
    TaskHandle race(std::function<asio::awaitable<int>()> operation, Duration duration = 2s)
    {
        return spawnTask(io.get_executor(),
                         [this, operation, duration]() -> asio::awaitable<void> {
                             // Named locals: g++ 12 mishandles temporaries inside co_await.
                             Sleeper sleeper = clock.sleeper();
                             outcome.value = co_await withTimeout<int>(duration, sleeper, operation);
                         },
                         [this](std::exception_ptr error) {
                             outcome.error = error;
                             // Set last, because the tests poll this flag and then read the error.
                             outcome.done = true;
                         });
    }

    // Rethrows the stored error to test its dynamic type. A type derived from E matches too; no
    // error, or one of another type, gives false.
    template <class E>
    bool threw() const
    {
        try {
            if (outcome.error) {
                std::rethrow_exception(outcome.error);
            }
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }

    asio::io_context io;
    ManualClock clock;
    Outcome outcome;
};

} // namespace

TEST_F(WithTimeoutTest, OperationThatFinishesFirstGivesItsValueAndCancelsTheSleep)
{
    race([]() -> asio::awaitable<int> { co_return 42; });
    ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
    EXPECT_EQ(outcome.value, 42);
    EXPECT_FALSE(outcome.error);
    // The losing sleep is cancelled, not left to time out later.
    EXPECT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 0; }));
    // Far past the 2 s limit: a sleep that was still registered would fire now and could disturb
    // the result.
    clock.advance(10s);
    // The predicate is never true, so this only pumps the context for 20 ms.
    test::runUntil(io, [] { return false; }, 20ms);
    EXPECT_EQ(outcome.value, 42);
}

TEST_F(WithTimeoutTest, OperationErrorIsRethrownUnchanged)
{
    race([]() -> asio::awaitable<int> {
        throw OwnError();
        // Never reached, but it makes the lambda a coroutine, so the error is thrown when it is
        // awaited and not when it is called.
        co_return 0;
    });
    ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
    EXPECT_TRUE(threw<OwnError>());
}

TEST_F(WithTimeoutTest, OperationIgnoringCancellationStillEndsTheCallAtTheDeadline)
{
    Stubborn stubborn;
    race(stubborn.operation(), 2s);
    // With the sleep pending, the two advances of 1 s add up to its 2 s: after the first the call
    // must still be waiting, after the second it has timed out.
    ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 1; }));
    clock.advance(1s);
    test::runUntil(io, [] { return false; }, 20ms);
    EXPECT_FALSE(outcome.done);

    clock.advance(1s);
    ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
    EXPECT_TRUE(threw<TimedOut>());
    EXPECT_FALSE(stubborn.finished->load()) << "the call returned without waiting for the loser";

    // The loser goes on by itself; what it produces is dropped.
    *stubborn.release = true;
    EXPECT_TRUE(test::runUntil(io, [&] { return stubborn.finished->load(); }));
    EXPECT_FALSE(outcome.value);
}

TEST_F(WithTimeoutTest, SleepThatThrowsCountsAsElapsed)
{
    Stubborn stubborn;
    race(stubborn.operation(), 60s);
    ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 1; }));
    // The clock never moves here, so the failure alone ends the race, and the caller sees TimedOut
    // instead of the sleep's own error.
    clock.failSleeps();
    ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
    EXPECT_TRUE(threw<TimedOut>());
    *stubborn.release = true;
    test::runUntil(io, [&] { return stubborn.finished->load(); });
}

TEST_F(WithTimeoutTest, CancellingTheCallerEndsTheCallAtOnceAndCancelsBothTasks)
{
    // Nothing is ever put into this stream, so the wait on it ends only through cancellation.
    AsyncStream<int> never;
    auto operationCancelled = std::make_shared<std::atomic<bool>>(false);
    auto task = race([never, operationCancelled]() -> asio::awaitable<int> {
        try {
            co_await never.next();
        } catch (...) {
            *operationCancelled = isCancellation(std::current_exception());
        }
        // The operation swallows its cancellation and returns a value, yet the caller must still
        // get Cancelled.
        co_return 1;
    });
    ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 1; }));
    task.cancel();
    ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
    EXPECT_TRUE(threw<Cancelled>());
    EXPECT_TRUE(isCancellation(outcome.error));
    EXPECT_TRUE(test::runUntil(io, [&] { return operationCancelled->load() && clock.pendingSleeps() == 0; }));
}

TEST_F(WithTimeoutTest, CallerCancelledBeforeTheCallGetsTheCancellationErrorAtOnce)
{
    AsyncStream<int> never;
    auto started = std::make_shared<std::atomic<int>>(0);
    auto task = spawnTask(
        io.get_executor(),
        [&, never, started]() -> asio::awaitable<void> {
            // Lets the coroutine outlive its own cancellation and enter withTimeout with the
            // cancelled state already set.
            co_await asio::this_coro::throw_if_cancelled(false);
            try {
                co_await never.next(); // cancelled here
            } catch (...) {
            }
            Sleeper sleeper = clock.sleeper();
            std::function<asio::awaitable<int>()> operation = [started]() -> asio::awaitable<int> {
                ++*started;
                co_return 5;
            };
            outcome.value = co_await withTimeout<int>(10s, sleeper, operation);
        },
        [&](std::exception_ptr error) {
            outcome.error = error;
            outcome.done = true;
        });
    // Brings the task to its wait on the stream, so that the cancel below lands there and not
    // before the body has begun.
    test::runUntil(io, [] { return false; }, 20ms);
    task.cancel();
    ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
    EXPECT_TRUE(threw<Cancelled>());
    EXPECT_FALSE(outcome.value);
    test::runUntil(io, [] { return false; }, 20ms);
    // The refused call must not leave a sleep behind on the clock.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// With a zero timeout, a real sleeper and an operation that returns at once, either side may win.
// Both results are accepted, but each round must complete once; a second resume in one round would
// push the count past 50.
TEST_F(WithTimeoutTest, SimultaneousFinishResumesTheCallerExactlyOnce)
{
    int completions = 0;
    for (int round = 0; round < 50; ++round) {
        outcome = {};
        auto task = spawnTask(
            io.get_executor(),
            [&]() -> asio::awaitable<void> {
                Sleeper sleeper = realSleeper();
                std::function<asio::awaitable<int>()> operation = []() -> asio::awaitable<int> { co_return 3; };
                outcome.value = co_await withTimeout<int>(0s, sleeper, operation);
            },
            [&](std::exception_ptr error) {
                outcome.error = error;
                outcome.done = true;
                ++completions;
            });
        ASSERT_TRUE(test::runUntil(io, [&] { return outcome.done; }));
        EXPECT_TRUE(outcome.value == 3 || threw<TimedOut>());
    }
    // Gives a late second completion time to show itself before the count is checked.
    test::runUntil(io, [] { return false; }, 20ms);
    EXPECT_EQ(completions, 50);
}
