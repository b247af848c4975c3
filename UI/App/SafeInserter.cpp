/*
 * Chains insertions through shared results: a call takes its predecessor's result, publishes its
 * own in `last_` and spawns a task that waits for the former before it uses the base.
 */
#include "UI/App/SafeInserter.h"

#include "Base/Task.h"

namespace corvane {

SafeInserter::SafeInserter(asio::any_io_executor mainExecutor, std::shared_ptr<TextInserting> base,
                           std::function<bool()> canType)
    : executor_(std::move(mainExecutor)), base_(std::move(base)), canType_(std::move(canType))
{
}

asio::awaitable<InsertOutcome> SafeInserter::insert(std::string text, bool copyOnly, bool restoreClipboard,
                                                    double duration)
{
    // Nothing suspends between reading and replacing `last_`, so two calls cannot end up behind
    // the same predecessor.
    auto previous = last_;
    auto outcome = SharedResult<InsertOutcome>::make();
    last_ = outcome;
    spawnTask(executor_, [this, previous, outcome, text = std::move(text), copyOnly, restoreClipboard,
                          duration]() -> asio::awaitable<void> {
        if (previous) {
            try {
                co_await previous->wait();
            } catch (...) {
                // A failed insertion never affects the next one.
            }
        }
        try {
            // Asked only when this insertion's turn has come, so the answer is current even after
            // a long wait.
            const bool onlyCopy = copyOnly || !canType_();
            auto insertion = base_->insert(text, onlyCopy, restoreClipboard, duration);
            outcome->succeed(co_await std::move(insertion));
        } catch (...) {
            // A failure must settle the result too, or the caller and the next insertion would
            // wait forever.
            outcome->fail(std::current_exception());
        }
    });
    co_return co_await outcome->wait();
}

} // namespace corvane
