#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace corvane {

//! Durations are kept in nanoseconds throughout.
using Duration = std::chrono::nanoseconds;

//! The continuous clock: it keeps counting while the machine sleeps (CLOCK_BOOTTIME).
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

using Instant = ContinuousClock::time_point;

//! The current time, injected into controllers and policies so that tests can steer it.
class Clock {
public:
    virtual ~Clock() = default;
    //! Monotonic time for intervals and deadlines.
    virtual Instant now() const = 0;
    //! Wall-clock time for dates shown and stored.
    virtual std::chrono::system_clock::time_point date() const = 0;
};

//! The real clocks of the machine.
class SystemClock final : public Clock {
public:
    Instant now() const override { return ContinuousClock::now(); }
    std::chrono::system_clock::time_point date() const override { return std::chrono::system_clock::now(); }
    //! One shared instance; it has no state.
    static const SystemClock& shared();
};

//! Waits for a duration; throws the cancellation error when its task is cancelled.
using Sleeper = std::function<asio::awaitable<void>(Duration)>;

//! Sleeps on the continuous clock on the awaiting coroutine's executor, with no tolerance.
asio::awaitable<void> sleepFor(Duration duration);

//! `sleepFor` as a `Sleeper`.
Sleeper realSleeper();

} // namespace corvane
