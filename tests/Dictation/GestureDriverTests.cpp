/*
 * Checks how the driver turns key events into dictation actions when a timer is involved. Events
 * enter through handle() with their own time stamp, and the resulting actions are collected in
 * delivered. The expiry of a lone tap runs as a task on the io_context and sleeps on the manual
 * clock, so a test has to both run the context and advance the clock to see it.
 */
#include "Dictation/Gestures/GestureDriver.h"

#include "Base/ManualClock.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace corvane {
namespace {

using A = GestureAction;
using namespace std::chrono_literals;

// GIVEN a driver on a manual clock and a controller whose state each test sets.
class GestureDriverTest : public testing::Test {
protected:
    // The callbacks read the fixture's members when they are called, so a test can change
    // inProgress or canCancel after the driver exists.
    GestureDriverTest()
        : driver(io.get_executor(),
                 { [this](const std::vector<A>& actions) { delivered.insert(delivered.end(), actions.begin(), actions.end()); },
                   [this] { return inProgress; }, [this] { return canCancel; }, clock.sleeper(),
                   [this] { return seconds(); } })
    {
    }

    // Event times are taken from the same manual clock that the driver sees, so both stay on one
    // scale.
    double seconds() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
    void settle() { test::runUntil(io, [] { return false; }, 20ms); }
    // The first settle lets a new expiry task reach its sleep before time jumps; otherwise the
    // sleep would be counted from the later time. The second lets the woken task deliver its
    // action.
    void advance(Duration by)
    {
        settle();
        clock.advance(by);
        settle();
    }

    asio::io_context io;
    ManualClock clock;
    bool inProgress = false;
    bool canCancel = false;
    std::vector<A> delivered;
    // Declared last because its constructor uses io and clock, and so that it is destroyed before
    // the members its callbacks refer to.
    GestureDriver driver;
};

TEST_F(GestureDriverTest, ALoneTapIsCancelledAfterTheThreshold)
{
    EXPECT_FALSE(driver.handle(KeyEvent::triggerDown(seconds())));
    advance(100ms);
    EXPECT_FALSE(driver.handle(KeyEvent::triggerUp(seconds())));
    // The threshold is 0.3 s from the release: at 299 ms nothing has happened yet, and 2 ms more,
    // at 301 ms, brings the cancel.
    advance(299ms);
    EXPECT_EQ(delivered, std::vector<A> { A::start });
    advance(2ms);
    EXPECT_EQ(delivered, (std::vector<A> { A::start, A::cancel }));
}

TEST_F(GestureDriverTest, ASecondPressCancelsThePendingExpiry)
{
    driver.handle(KeyEvent::triggerDown(seconds()));
    driver.handle(KeyEvent::triggerUp(seconds() + 0.05));
    // Puts the expiry to sleep first, so that the second press really has something pending to
    // cancel. That press comes 0.2 - 0.05 = 0.15 s after the release, within the threshold.
    settle();
    driver.handle(KeyEvent::triggerDown(seconds() + 0.2));
    advance(1s);
    EXPECT_EQ(delivered, (std::vector<A> { A::start, A::lockHandsFree }));
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(GestureDriverTest, ALatePressBeforeTheExpiryRanCancelsThenStarts)
{
    driver.handle(KeyEvent::triggerDown(seconds()));
    driver.handle(KeyEvent::triggerUp(seconds() + 0.05));
    // The expiry task has not run yet when the press 0.5 s after the release arrives.
    driver.handle(KeyEvent::triggerDown(seconds() + 0.55));
    // The press itself gave cancel and start, as 0.55 - 0.05 = 0.5 s is too late. Running on shows
    // that the old expiry adds no second cancel.
    advance(1s);
    EXPECT_EQ(delivered, (std::vector<A> { A::start, A::cancel, A::start }));
}

TEST_F(GestureDriverTest, EscapeOutsideAGestureCancelsARunningDictation)
{
    canCancel = true;
    // The recognizer is idle and has no use for Escape, so the cancel depends on canCancel; the
    // true result marks the key as swallowed.
    EXPECT_TRUE(driver.handle(KeyEvent::escapeDown(seconds())));
    EXPECT_EQ(delivered, std::vector<A> { A::cancel });

    canCancel = false;
    delivered.clear();
    EXPECT_FALSE(driver.handle(KeyEvent::escapeDown(seconds())));
    EXPECT_TRUE(delivered.empty());
}

TEST_F(GestureDriverTest, EscapeDuringAGestureIsSwallowed)
{
    driver.handle(KeyEvent::triggerDown(seconds()));
    // canCancel is still false here: a gesture under way is enough for Escape to cancel and be
    // swallowed.
    EXPECT_TRUE(driver.handle(KeyEvent::escapeDown(seconds() + 1)));
    EXPECT_EQ(delivered, (std::vector<A> { A::start, A::cancel }));
}

TEST_F(GestureDriverTest, APressWhileInsertingIsIgnored)
{
    inProgress = true;
    EXPECT_FALSE(driver.handle(KeyEvent::triggerDown(seconds())));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(driver.recognizer().state().kind, GestureRecognizer::State::Kind::idle);
}

TEST_F(GestureDriverTest, ResetAndFailedSleepsEndTheExpiryWithoutAction)
{
    driver.handle(KeyEvent::triggerDown(seconds()));
    driver.handle(KeyEvent::triggerUp(seconds() + 0.05));
    settle();
    // A sleep that ends by failure must not be taken for one that ran out, so no cancel follows.
    clock.failSleeps();
    advance(1s);
    EXPECT_EQ(delivered, std::vector<A> { A::start });

    // The failed expiry left the tap waiting. This press comes 1 - 0.05 = 0.95 s after the
    // release, which is why cancel precedes start.
    driver.handle(KeyEvent::triggerDown(seconds()));
    driver.handle(KeyEvent::triggerUp(seconds() + 0.05));
    driver.reset();
    advance(1s);
    EXPECT_EQ(delivered, (std::vector<A> { A::start, A::cancel, A::start }));
    EXPECT_EQ(driver.recognizer().state().kind, GestureRecognizer::State::Kind::idle);
}

TEST_F(GestureDriverTest, SyncWithTheKeyFoundUpEndsAHold)
{
    driver.handle(KeyEvent::triggerDown(seconds()));
    // The release was never heard, so sync has to end the hold in its place, with an insertion and
    // not a cancel.
    driver.sync(DictationMode::hold, false);
    EXPECT_EQ(delivered, (std::vector<A> { A::start, A::stopAndInsert }));
}

} // namespace
} // namespace corvane
