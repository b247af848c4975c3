#include "Base/Error.h"
#include "Base/ManualClock.h"
#include "Base/Task.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace std::chrono_literals;

// A task may still sleep when the test's clock goes away; cancelling it afterwards must end
// the sleep with the cancellation error and touch nothing of the clock.
TEST(ManualClock, ASleepThatOutlivesItsClockStillEndsByCancellation)
{
    asio::io_context io;
    std::exception_ptr outcome;
    bool ended = false;
    auto clock = std::make_unique<ManualClock>();
    auto task = spawnTask(
        io.get_executor(), [sleeper = clock->sleeper()]() -> asio::awaitable<void> { co_await sleeper(1s); },
        [&](std::exception_ptr error) {
            outcome = error;
            ended = true;
        });
    io.poll();
    ASSERT_EQ(clock->pendingSleeps(), 1u);
    clock.reset();
    task.cancel();
    io.run();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(isCancellation(outcome));
}
