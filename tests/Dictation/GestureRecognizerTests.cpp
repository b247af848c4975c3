/*
 * Checks the gesture state machine by itself, with no clock or event loop: time is whatever number
 * comes with an event or call. The table feeds key events to handle() and compares the actions of
 * each step and the final state. The other tests cover the two remaining ways in, expire() for a
 * tap that nobody followed up and sync() for a key state learnt after events were lost.
 */
#include "Dictation/Gestures/GestureRecognizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using A = GestureAction;
using K = GestureRecognizer::State::Kind;

// An empty list of actions is an expectation too: the event must pass without effect.
struct Step {
    KeyEvent event;
    std::vector<A> actions;
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
struct GestureCase {
    std::string name;
    std::vector<Step> steps;
    K endsIn;
};

class GestureTable : public testing::TestWithParam<GestureCase> {};

TEST_P(GestureTable, GivesTheActionsOfEachEvent)
{
    // Every case starts from a new, idle recognizer; within a case the state carries over from
    // step to step.
    GestureRecognizer recognizer;
    for (const auto& step : GetParam().steps) {
        // The order counts: a press that comes too late must give cancel before start, or the new
        // dictation would be the one cancelled.
        EXPECT_EQ(recognizer.handle(step.event), step.actions) << "at t=" << step.event.time;
    }
    EXPECT_EQ(recognizer.state().kind, GetParam().endsIn);
}

// Times are in seconds and the threshold is 0.3. A hold of exactly 0.3 is still a tap, while one
// of 1 s inserts on release. A second press 10.3 - 10.1 = 0.2 after the release locks hands-free;
// one 10.6 - 10.1 = 0.5 after it restarts. Once locked, the release at 10.4 and another key at 12
// change nothing, and the press at 20 inserts, with its own release ignored.
INSTANTIATE_TEST_SUITE_P(
    Gestures, GestureTable,
    testing::Values(
        GestureCase { "HoldOneSecond",
                      { { KeyEvent::triggerDown(10), { A::start } },
                        { KeyEvent::triggerDown(10.5), {} }, // key repeat
                        { KeyEvent::triggerUp(11), { A::stopAndInsert } } },
                      K::idle },
        GestureCase { "HoldExactlyTheThresholdIsAQuickTap",
                      { { KeyEvent::triggerDown(0), { A::start } }, { KeyEvent::triggerUp(0.3), {} } },
                      K::awaitingSecondTap },
        GestureCase { "DoubleTapLocksHandsFreeUntilTheNextPress",
                      { { KeyEvent::triggerDown(10), { A::start } },
                        { KeyEvent::triggerUp(10.1), {} },
                        { KeyEvent::triggerDown(10.3), { A::lockHandsFree } },
                        { KeyEvent::triggerUp(10.4), {} },
                        { KeyEvent::otherKeyDown(12), {} },
                        { KeyEvent::triggerDown(20), { A::stopAndInsert } },
                        { KeyEvent::triggerUp(20.1), {} } },
                      K::idle },
        GestureCase { "SecondPressTooLateRestarts",
                      { { KeyEvent::triggerDown(10), { A::start } },
                        { KeyEvent::triggerUp(10.1), {} },
                        { KeyEvent::triggerDown(10.6), { A::cancel, A::start } } },
                      K::pressed },
        GestureCase { "AnotherKeyWhileHoldingCancelsAndSwallowsTheRelease",
                      { { KeyEvent::triggerDown(10), { A::start } },
                        { KeyEvent::otherKeyDown(10.5), { A::cancel } },
                        { KeyEvent::triggerUp(11), {} } },
                      K::idle },
        GestureCase { "EscapeCancelsHandsFree",
                      { { KeyEvent::triggerDown(10), { A::start } },
                        { KeyEvent::triggerUp(10.1), {} },
                        { KeyEvent::triggerDown(10.2), { A::lockHandsFree } },
                        { KeyEvent::escapeDown(10.25), { A::cancel } } },
                      K::idle },
        GestureCase { "KeysBetweenTapsCancel",
                      { { KeyEvent::triggerDown(10), { A::start } },
                        { KeyEvent::triggerUp(10.1), {} },
                        { KeyEvent::otherKeyDown(10.2), { A::cancel } } },
                      K::idle },
        GestureCase { "IdleIgnoresAllButThePress",
                      { { KeyEvent::triggerUp(1), {} }, { KeyEvent::escapeDown(2), {} }, { KeyEvent::otherKeyDown(3), {} } },
                      K::idle }),
    [](const auto& info) { return info.param.name; });

TEST(GestureRecognizer, ExpiryCancelsOnlyALoneTapPastTheThreshold)
{
    GestureRecognizer recognizer;
    // The release is put at 0 so that the distance to 0.3 is exact in floating point; with a
    // release at 10.1, rounding could fall on either side of the threshold.
    recognizer.handle(KeyEvent::triggerDown(-0.1));
    recognizer.handle(KeyEvent::triggerUp(0));
    EXPECT_TRUE(recognizer.expire(0.3).empty()); // exactly the threshold after the release
    // The call at 0.3 left the tap waiting, so this one can still cancel it.
    EXPECT_EQ(recognizer.expire(0.31), std::vector<A> { A::cancel });
    EXPECT_EQ(recognizer.state().kind, K::idle);
    // The tap has been dealt with, so a late second expiry must not cancel again.
    EXPECT_TRUE(recognizer.expire(11).empty());
}

TEST(GestureRecognizer, SyncAfterLostEvents)
{
    // before brings the recognizer into a state; mode and isDown are then passed to sync as the
    // facts to adopt. An empty mode means that no dictation mode is given.
    struct Case {
        std::vector<KeyEvent> before;
        std::optional<DictationMode> mode;
        bool isDown;
        std::vector<A> actions;
        K endsIn;
    };
    // A key found down in hands-free mode gives handsFreeIgnoringUp, so that its coming release is
    // told apart from a new gesture. With no mode, a waiting tap falls back to idle without a
    // cancel, but a key still down stays pressed.
    const std::vector<Case> cases {
        // A hold whose release was lost ends with an insertion.
        { { KeyEvent::triggerDown(10) }, DictationMode::hold, false, { A::stopAndInsert }, K::idle },
        { { KeyEvent::triggerDown(10), KeyEvent::triggerUp(10.1) }, DictationMode::hold, false, {}, K::awaitingSecondTap },
        { {}, DictationMode::hold, true, {}, K::pressed },
        { {}, DictationMode::handsFree, true, {}, K::handsFreeIgnoringUp },
        { {}, DictationMode::handsFree, false, {}, K::handsFree },
        { { KeyEvent::triggerDown(10) }, std::nullopt, true, {}, K::pressed },
        { { KeyEvent::triggerDown(10), KeyEvent::triggerUp(10.1) }, std::nullopt, false, {}, K::idle },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        GestureRecognizer recognizer;
        for (const auto& event : cases[i].before) {
            recognizer.handle(event);
        }
        // Time 50 is far past each event: the tap released at 10.1 is 39.9 s old and in hold mode
        // still waits, so sync does not do the work of expire().
        EXPECT_EQ(recognizer.sync(cases[i].mode, cases[i].isDown, 50), cases[i].actions) << "case " << i;
        EXPECT_EQ(recognizer.state().kind, cases[i].endsIn) << "case " << i;
    }
}

} // namespace
} // namespace corvane
