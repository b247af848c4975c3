/*
 * Reads the boot-time clock and turns waits on it into coroutines that end by time or by a
 * `Cancelled` exception.
 */
#include "Base/Clock.h"

#include "Base/Error.h"

#include <asio/basic_waitable_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <time.h>

namespace corvane {

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

const SystemClock& SystemClock::shared()
{
    static const SystemClock clock;
    return clock;
}

asio::awaitable<void> sleepFor(Duration duration)
{
    auto executor = co_await asio::this_coro::executor;
    asio::basic_waitable_timer<ContinuousClock> timer(executor, duration);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error& e) {
        // An aborted wait surfaces as Asio's own error; rethrowing it as `Cancelled` lets callers
        // catch one type, while other errors pass unchanged.
        if (e.code() == asio::error::operation_aborted) {
            throw Cancelled();
        }
        throw;
    }
}

Sleeper realSleeper()
{
    return [](Duration d) { return sleepFor(d); };
}

} // namespace corvane
