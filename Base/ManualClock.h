#pragma once

#include "Base/Clock.h"

#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

//! A clock that moves only when told to, with a sleeper whose sleeps end when the clock
//! passes their deadline. For driving timers in tests without real waiting.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant start = Instant(std::chrono::hours(1)),
                         std::chrono::system_clock::time_point startDate = std::chrono::system_clock::now());

    Instant now() const override;
    std::chrono::system_clock::time_point date() const override;

    //! Moves time forward and ends every sleep whose deadline has come.
    void advance(Duration by);
    //! Makes every pending sleep throw, as a failing sleep would.
    void failSleeps();
    //! Sleeps that have started and not yet ended.
    std::size_t pendingSleeps() const;
    //! Sleeps on this clock: returns once `advance` reaches the deadline.
    Sleeper sleeper() const;

private:
    struct Sleep;
    //! Shared with every sleep, which can outlive the clock (a task still suspended in it).
    //! A sleep belongs to its coroutine only (its timer must go with the coroutine's
    //! io_context), so the clock keeps weak references.
    struct State {
        mutable std::mutex lock;
        Instant now;
        std::chrono::system_clock::time_point date;
        std::vector<std::weak_ptr<Sleep>> sleeps;
    };
    void wake(bool failing);
    static asio::awaitable<void> sleep(std::shared_ptr<State> state, Duration duration);

    std::shared_ptr<State> state_;
};

} // namespace corvane
