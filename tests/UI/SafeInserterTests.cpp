/*
 * Tests that insertions asked for at the same time reach the wrapped inserter one after another,
 * and that the permission to type is read when an insertion's turn comes. Two coroutines on one
 * io_context ask for an insertion each, while a manual clock decides when the slow base finishes.
 * The base's log then shows order and overlap, and the outcomes show what each caller was told.
 */
#include "UI/App/SafeInserter.h"

#include "Base/ManualClock.h"
#include "tests/support/RunLoop.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

//! An inserter whose insertions each take 1 s of a manual clock, logging when they start and end.
class SlowInserter final : public TextInserting {
public:
    explicit SlowInserter(Sleeper sleep) : sleep_(std::move(sleep)) {}
    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool, double) override
    {
        // Logged on both sides of the sleep, so two overlapping insertions would show as two
        // begins in a row.
        log.push_back("begin " + text + (copyOnly ? " copy" : ""));
        co_await sleep_(1s);
        log.push_back("end " + text);
        co_return copyOnly ? InsertOutcome::copied(CopyReason::setting) : InsertOutcome::pasted();
    }
    std::vector<std::string> log;

private:
    Sleeper sleep_;
};

TEST(SafeInserter, InsertionsRunOneAfterAnotherAndCopyWithoutTyping)
{
    asio::io_context io;
    ManualClock clock;
    auto base = std::make_shared<SlowInserter>(clock.sleeper());
    bool canType = true;
    SafeInserter inserter(io.get_executor(), base, [&] { return canType; });

    std::vector<InsertOutcome> outcomes;
    for (const char* text : { "one", "two" }) {
        // The text pointer is captured by value because the loop variable is gone by the time the
        // coroutine runs; the rest outlives the loop and is taken by reference.
        asio::co_spawn(
            io, [&, text]() -> asio::awaitable<void> { outcomes.push_back(co_await inserter.insert(text, false, true, 1)); },
            asio::detached);
    }
    test::runUntil(io, [&] { return clock.pendingSleeps() == 1; });
    // The second waits for the first.
    canType = false;
    // Ends the first insertion, which began while typing was allowed and so still pastes.
    clock.advance(1s);
    // Three log lines mean that the first has ended and the second has begun; its sleep must be
    // pending before the clock moves again.
    test::runUntil(io, [&] { return clock.pendingSleeps() == 1 && base->log.size() == 3; });
    clock.advance(1s);
    ASSERT_TRUE(test::runUntil(io, [&] { return outcomes.size() == 2; }));
    // The second was asked for with copyOnly false, so the "copy" in its line comes from the
    // wrapper, which found typing no longer allowed.
    EXPECT_EQ(base->log, (std::vector<std::string> { "begin one", "end one", "begin two copy", "end two" }));
    EXPECT_EQ(outcomes, (std::vector<InsertOutcome> { InsertOutcome::pasted(), InsertOutcome::copied(CopyReason::setting) }));
}

} // namespace
} // namespace corvane
