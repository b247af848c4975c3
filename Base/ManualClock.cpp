/*
 * Simulates time for coroutines: a sleep waits on an Asio timer set to the far end of time, and
 * the clock ends it by cancelling that timer. `advance` and `failSleeps` both go through `wake`,
 * which marks the due sleeps under the lock before cancelling, so the resumed coroutine can tell a
 * wake from a cancelled task. The state is shared and locked, since sleeps and clock may be on
 * different threads.
 */
#include "Base/ManualClock.h"

#include "Base/Error.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace corvane {

struct ManualClock::Sleep {
    Instant deadline;
    std::unique_ptr<asio::steady_timer> timer;
    bool ended = false;
    bool failed = false;
};

ManualClock::ManualClock(Instant start, std::chrono::system_clock::time_point startDate)
    : state_(std::make_shared<State>())
{
    state_->now = start;
    state_->date = startDate;
}

Instant ManualClock::now() const
{
    std::lock_guard guard(state_->lock);
    return state_->now;
}

std::chrono::system_clock::time_point ManualClock::date() const
{
    std::lock_guard guard(state_->lock);
    return state_->date;
}

void ManualClock::advance(Duration by)
{
    {
        std::lock_guard guard(state_->lock);
        state_->now += by;
        state_->date += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
    wake(false);
}

void ManualClock::failSleeps()
{
    wake(true);
}

std::size_t ManualClock::pendingSleeps() const
{
    std::lock_guard guard(state_->lock);
    // Entries whose coroutine was destroyed stay listed until a wake or a cancelled sleep sweeps
    // them out.
    return static_cast<std::size_t>(std::count_if(state_->sleeps.begin(), state_->sleeps.end(),
                                                  [](const auto& sleep) { return !sleep.expired(); }));
}

void ManualClock::wake(bool failing)
{
    std::vector<std::shared_ptr<Sleep>> due;
    {
        std::lock_guard guard(state_->lock);
        std::vector<std::weak_ptr<Sleep>> waiting;
        for (const auto& entry : state_->sleeps) {
            auto sleep = entry.lock();
            if (!sleep) {
                continue; // its coroutine is gone
            }
            // A sleep of 5 s begun at 1 h is due at 1 h 5 s: advancing 3 s keeps it, 2 s more ends
            // it.
            if (failing || sleep->deadline <= state_->now) {
                sleep->ended = true;
                sleep->failed = failing;
                due.push_back(std::move(sleep));
            } else {
                waiting.push_back(entry);
            }
        }
        state_->sleeps.swap(waiting);
    }
    for (auto& s : due) {
        // Asio timers are not safe for concurrent use, so the cancel runs on the timer's own
        // executor; the capture keeps the sleep alive until then.
        asio::post(s->timer->get_executor(), [s] { s->timer->cancel(); });
    }
}

Sleeper ManualClock::sleeper() const
{
    // The state, not the clock: a sleep may end (by cancellation) after the clock is gone.
    // A plain call into a coroutine function, so that the state lives in the coroutine's
    // frame: the caller may drop this function while a sleep is still running.
    return [state = state_](Duration duration) { return sleep(state, duration); };
}

asio::awaitable<void> ManualClock::sleep(std::shared_ptr<State> state, Duration duration)
{
    auto executor = co_await asio::this_coro::executor;
    auto sleep = std::make_shared<Sleep>();
    sleep->timer = std::make_unique<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
        std::lock_guard guard(state->lock);
        sleep->deadline = state->now + duration;
        // Returns at once, unlisted, with no advance needed.
        if (duration <= Duration::zero()) {
            co_return;
        }
        state->sleeps.push_back(sleep);
    }
    try {
        co_await sleep->timer->async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
        // Cancelled: either woken by the clock, or the sleeping task was cancelled.
    }
    std::lock_guard guard(state->lock);
    // No wake marked this sleep, so the task itself was cancelled; if both happen, the wake wins.
    if (!sleep->ended) {
        std::erase_if(state->sleeps, [&](const auto& entry) { return entry.lock() == sleep || entry.expired(); });
        throw Cancelled();
    }
    if (sleep->failed) {
        throw Error("The sleep failed.");
    }
}

} // namespace corvane
