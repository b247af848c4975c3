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
    : now_(start), date_(startDate)
{
}

Instant ManualClock::now() const
{
    std::lock_guard guard(lock_);
    return now_;
}

std::chrono::system_clock::time_point ManualClock::date() const
{
    std::lock_guard guard(lock_);
    return date_;
}

void ManualClock::advance(Duration by)
{
    {
        std::lock_guard guard(lock_);
        now_ += by;
        date_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
    wake(false);
}

void ManualClock::failSleeps()
{
    wake(true);
}

std::size_t ManualClock::pendingSleeps() const
{
    std::lock_guard guard(lock_);
    return sleeps_.size();
}

void ManualClock::wake(bool failing)
{
    std::vector<std::shared_ptr<Sleep>> due;
    {
        std::lock_guard guard(lock_);
        auto split = std::stable_partition(sleeps_.begin(), sleeps_.end(), [&](const auto& s) {
            return !(failing || s->deadline <= now_);
        });
        due.assign(split, sleeps_.end());
        sleeps_.erase(split, sleeps_.end());
        for (auto& s : due) {
            s->ended = true;
            s->failed = failing;
        }
    }
    for (auto& s : due) {
        asio::post(s->timer->get_executor(), [s] { s->timer->cancel(); });
    }
}

Sleeper ManualClock::sleeper()
{
    return [this](Duration duration) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto sleep = std::make_shared<Sleep>();
        sleep->timer = std::make_unique<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        {
            std::lock_guard guard(lock_);
            sleep->deadline = now_ + duration;
            if (duration <= Duration::zero()) {
                co_return;
            }
            sleeps_.push_back(sleep);
        }
        try {
            co_await sleep->timer->async_wait(asio::use_awaitable);
        } catch (const std::system_error&) {
            // Cancelled: either woken by the clock, or the sleeping task was cancelled.
        }
        std::lock_guard guard(lock_);
        if (!sleep->ended) {
            std::erase(sleeps_, sleep);
            throw Cancelled();
        }
        if (sleep->failed) {
            throw Error("The sleep failed.");
        }
    };
}

} // namespace corvane
