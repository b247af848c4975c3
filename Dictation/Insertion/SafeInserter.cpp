/*
 * Queues insertions in front of an inner inserter. `insert` waits in `takeTurn`, keeps the turn
 * even while the inner coroutine is suspended, and hands it on through `endTurn`, so two
 * insertions made here do not interleave on the clipboard.
 */
#include "Dictation/Insertion/SafeInserter.h"

#include "Base/Log.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);
} // namespace

SafeInserter::SafeInserter(TextInserting& inner, std::function<bool()> canType)
    : inner_(inner), canType_(std::move(canType))
{
}

asio::awaitable<InsertOutcome> SafeInserter::insert(std::string text, bool copyOnly, bool restoreClipboard,
                                                    double duration)
{
    co_await takeTurn();
    // Ends the turn on a return and on an exception alike. It is declared after the wait, so an
    // insertion that never got its turn does not end another's.
    struct Turn {
        SafeInserter* self;
        ~Turn() { self->endTurn(); }
    } turn { this };
    if (!copyOnly && !canType_()) {
        logger.notice("Typing into other applications is not available in this session; the dictation is copied");
        copyOnly = true;
    }
    co_return co_await inner_.insert(std::move(text), copyOnly, restoreClipboard, duration);
}

asio::awaitable<void> SafeInserter::takeTurn()
{
    if (!busy_) {
        busy_ = true;
        co_return;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            // `std::function` needs a copyable target and the handler can only be moved, hence the
            // shared pointer.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            waiting_.push_back([shared] {
                auto executor = asio::get_associated_executor(*shared);
                // Posted, not called, so the next insertion does not run inside the destructor of
                // `Turn`.
                asio::post(executor, [shared] { (*shared)(); });
            });
        },
        asio::use_awaitable);
}

void SafeInserter::endTurn()
{
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next(); // the turn passes straight on: `busy_` stays set
}

} // namespace corvane
