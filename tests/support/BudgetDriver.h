#pragma once

#include "Base/ManualClock.h"
#include "Base/Task.h"

#include <chrono>
#include <functional>

namespace corvane::test {

//! Drives a time-out on a manual clock, for `runAwaitable`'s `whileRunning`: once `ready()`
//! holds and the operation's sleep is pending, moves the clock to 1 ms before `budget`; on
//! the next turn, the task still running, past it. `heldUntilTheEnd()` then says that the
//! budget did not end early.
class BudgetDriver {
public:
    BudgetDriver(ManualClock& clock, Duration budget, std::function<bool()> ready = [] { return true; })
        : clock_(clock), budget_(budget), ready_(std::move(ready))
    {
    }

    void operator()(const TaskHandle&)
    {
        if (step_ == 0 && ready_() && clock_.pendingSleeps() > 0) {
            clock_.advance(budget_ - std::chrono::milliseconds(1));
            step_ = 1;
        } else if (step_ == 1) {
            clock_.advance(std::chrono::milliseconds(1));
            step_ = 2;
        }
    }

    bool heldUntilTheEnd() const { return step_ == 2; }

private:
    ManualClock& clock_;
    Duration budget_;
    std::function<bool()> ready_;
    int step_ = 0;
};

} // namespace corvane::test
