#include "Base/Error.h"
#include "Base/ManualClock.h"
#include "Base/Task.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace std::chrono_literals;

// A task may still sleep when the test's clock and the sleeper function it was handed go
// away; cancelling it afterwards must end the sleep with the cancellation error and touch
// neither of them.
TEST(ManualClock, ASleepThatOutlivesItsClockAndItsSleeperStillEndsByCancellation)
{
    asio::io_context io;
    std::exception_ptr outcome;
    bool ended = false;
    auto clock = std::make_unique<ManualClock>();
    auto sleeper = std::make_unique<Sleeper>(clock->sleeper());
    auto task = spawnTask(
        io.get_executor(), [&sleeper]() -> asio::awaitable<void> { co_await (*sleeper)(1s); },
        [&](std::exception_ptr error) {
            outcome = error;
            ended = true;
        });
    io.poll();
    ASSERT_EQ(clock->pendingSleeps(), 1u);
    sleeper.reset();
    clock.reset();
    task.cancel();
    io.run();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(isCancellation(outcome));
}
