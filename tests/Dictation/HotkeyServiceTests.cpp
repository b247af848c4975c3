/*
 * Runs the hotkey monitor against a real X server, to see both what the monitor hears and what the
 * focused window still receives. Keys are sent through the session, X11KeySource picks them up on
 * a connection of its own, and the callbacks fill heard and reenabled while session.pump runs the
 * loops. Most tests compare heard with the window's keys, because a swallowed key must appear in
 * the first and not in the second. The last test owns its server so that it can take it away.
 */
#include "Base/ManualClock.h"
#include "Dictation/Hotkey/HotkeyMonitor.h"
#include "Dictation/Hotkey/X11KeySource.h"
#include "Dictation/Insertion/X11Keystrokes.h"
#include "Dictation/Insertion/X11Pasteboard.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SyncAwait.h"
#include "tests/Dictation/X11TestSession.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using K = KeyEvent::Kind;

// GIVEN a focused Qt window under Xvfb and a monitor listening through the X server.
class HotkeyServiceTest : public testing::Test {
protected:
    // The monitor comes back already started. Its callbacks hold a pointer to the fixture, so it
    // must not outlive the test. Passing a manual clock's sleeper puts retries under the test's
    // control.
    std::unique_ptr<HotkeyMonitor> monitorFor(DictationTrigger trigger, Sleeper sleep = realSleeper())
    {
        connection = X11Connection::open(session.server.display());
        auto monitor = std::make_unique<HotkeyMonitor>(
            session.io.get_executor(), trigger,
            [this](const KeyEvent& event) {
                heard.push_back(event.kind);
                return false;
            },
            [this](bool down) { reenabled.push_back(down); },
            [this](const DictationTrigger&) { return std::make_unique<X11KeySource>(connection); }, std::move(sleep));
        monitor->start();
        return monitor;
    }
    // The loops run between press and release but not after the release, so a caller has to pump
    // before it looks at the results.
    void tap(int code, std::chrono::milliseconds hold = 50ms)
    {
        session.key(code, true);
        session.pump([] { return false; }, hold);
        session.key(code, false);
    }

    // Declared first and so destroyed last: the connection below is released while the session
    // still exists.
    test::X11TestSession session;
    std::shared_ptr<X11Connection> connection;
    std::vector<K> heard;
    std::vector<bool> reenabled;
};

TEST_F(HotkeyServiceTest, ACustomTriggerIsHeardOnceAndSwallowed)
{
    auto monitor = monitorFor(DictationTrigger::custom(KEY_F5));
    ASSERT_TRUE(monitor->isRunning());

    session.key(KEY_F5, true);
    session.pump([] { return false; }, 100ms);
    session.key(KEY_F5, true); // the keyboard repeats a held key
    session.pump([] { return false; }, 700ms); // long enough for the server's own repeat too
    tap(KEY_B); // typed while the trigger is held (and grabbed): still heard
    session.key(KEY_F5, false);
    tap(KEY_A); // the window does get ordinary keys
    // The monitor and the window get their events on separate connections, so one being done says
    // nothing about the other; the wait covers both.
    ASSERT_TRUE(session.pump([&] { return heard.size() >= 4 && !session.window->keys.empty(); }))
        << testing::PrintToString(heard) << " heard, the window saw " << testing::PrintToString(session.window->keys);
    // Leaves time for a repeat or a release that should not be reported to turn up after all.
    session.pump([] { return false; }, 100ms);

    // Two sent presses of F5 and any repeats by the server make one triggerDown. B and A give one
    // event each, for the press alone.
    EXPECT_EQ(heard, (std::vector<K> { K::triggerDown, K::otherKeyDown, K::triggerUp, K::otherKeyDown }));
    // B is missing here as well: while a grabbed key is held, X sends the whole keyboard to the
    // client that holds the grab.
    EXPECT_EQ(session.window->keys, std::vector<int> { Qt::Key_A }) << "F5 never reached the window";
    EXPECT_EQ(session.window->text(), "a");
}

TEST_F(HotkeyServiceTest, RightCtrlIsHeardAndPassesThrough)
{
    auto monitor = monitorFor(DictationTrigger::rightCommand());
    // The left Ctrl must leave no trace in heard, not even as another key.
    tap(KEY_LEFTCTRL);
    tap(KEY_RIGHTCTRL);
    ASSERT_TRUE(session.pump([&] { return heard.size() >= 2 && session.window->keys.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<K> { K::triggerDown, K::triggerUp })) << "the left Ctrl is not the trigger";
    // Qt has one key code for both Ctrl keys, so two entries mean that left and right both got
    // through. Unlike F5, this trigger is not kept from the window.
    EXPECT_EQ(session.window->keys, (std::vector<int> { Qt::Key_Control, Qt::Key_Control }));
}

TEST_F(HotkeyServiceTest, EscapeIsKeptFromTheWindowOnlyWhileItWouldCancel)
{
    auto monitor = monitorFor(DictationTrigger::rightCommand());
    // This setting decides what the window gets, not what is heard: Escape is reported both times.
    monitor->setSwallowsEscape(true);
    tap(KEY_ESC);
    ASSERT_TRUE(session.pump([&] { return heard.size() >= 1; }));
    session.pump([] { return false; }, 100ms); // the release, and the grab it ends
    monitor->setSwallowsEscape(false);
    tap(KEY_ESC);
    ASSERT_TRUE(session.pump([&] { return heard.size() >= 2 && !session.window->keys.empty(); }))
        << testing::PrintToString(heard) << " heard, the window saw " << testing::PrintToString(session.window->keys);
    EXPECT_EQ(heard, (std::vector<K> { K::escapeDown, K::escapeDown }));
    EXPECT_EQ(session.window->keys, std::vector<int> { Qt::Key_Escape }) << "only the second Escape got through";
}

TEST_F(HotkeyServiceTest, AKeyHeldByAnotherApplicationIsGrabbedOnceFreeAndTheGesturesResynchronised)
{
    const Window root = DefaultRootWindow(session.sender);
    // X key codes are the evdev codes plus 8, so KEY_F5, 63, becomes 71. While this client holds
    // the grab, the server refuses the same one to others.
    XGrabKey(session.sender, KEY_F5 + 8, AnyModifier, root, 0, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab; without it the monitor could ask first and get
    // the key.
    XSync(session.sender, 0);
    ManualClock clock;
    auto monitor = monitorFor(DictationTrigger::custom(KEY_F5), clock.sleeper());
    // A refused grab does not stop the monitor; it listens on and tries again later.
    ASSERT_TRUE(monitor->isRunning()) << "the key is still heard";
    EXPECT_TRUE(reenabled.empty());

    XUngrabKey(session.sender, KEY_F5 + 8, AnyModifier, root);
    XSync(session.sender, 0);
    // The retry must be asleep before the clock moves, or the advance would pass it by.
    ASSERT_TRUE(session.pump([&] { return clock.pendingSleeps() > 0; }, 2s));
    clock.advance(2s);
    ASSERT_TRUE(session.pump([&] { return !reenabled.empty(); }, 2s));
    // One report of the key being up, sent when the grab succeeds, lets the gestures drop a press
    // whose release they may have missed.
    EXPECT_EQ(reenabled, std::vector<bool> { false });

    tap(KEY_F5);
    tap(KEY_A);
    ASSERT_TRUE(session.pump([&] { return heard.size() >= 3 && !session.window->keys.empty(); }));
    EXPECT_EQ(session.window->keys, std::vector<int> { Qt::Key_A }) << "F5 is ours now";
}

TEST_F(HotkeyServiceTest, ChangingTheTriggerMovesTheGrab)
{
    auto monitor = monitorFor(DictationTrigger::custom(KEY_F5));
    // The monitor is already running, so the old grab has to be given up and the new one taken
    // without a restart.
    monitor->setTrigger(DictationTrigger::custom(KEY_F6));
    tap(KEY_F5);
    tap(KEY_F6);
    ASSERT_TRUE(session.pump([&] { return heard.size() >= 3 && !session.window->keys.empty(); }));
    // F5 now counts as another key and gives one event for its press; F6 gives two, which makes
    // the three waited for.
    EXPECT_EQ(heard, (std::vector<K> { K::otherKeyDown, K::triggerDown, K::triggerUp }));
    EXPECT_EQ(session.window->keys, std::vector<int> { Qt::Key_F5 }) << "F5 is free again, F6 is kept";
}

TEST_F(HotkeyServiceTest, TheRealKeyStateIsReadFromTheServer)
{
    auto listenerConnection = X11Connection::open(session.server.display());
    X11KeyListener listener(listenerConnection);
    session.key(KEY_F7, true);
    // Polled, because the key is sent on a different connection from the one that reads the state,
    // and nothing orders the two.
    ASSERT_TRUE(session.pump([&] { return listener.keysDown().count(KEY_F7) > 0; }, 2s));
    session.key(KEY_F7, false);
    EXPECT_TRUE(session.pump([&] { return listener.keysDown().count(KEY_F7) == 0; }, 2s));
}

TEST(X11ServerLoss, AServerThatDiesStopsTheMonitorAndTheInserterWithoutACrash)
{
    // Held by pointer so that it can be ended in mid-test while the connection, monitor,
    // pasteboard and keystrokes live on.
    auto server = std::make_unique<test::XvfbServer>();
    auto connection = X11Connection::open(server->display());
    asio::io_context io;
    std::vector<bool> reenabled;
    HotkeyMonitor monitor(
        io.get_executor(), DictationTrigger::custom(KEY_F5), [](const KeyEvent&) { return false; },
        [&](bool down) { reenabled.push_back(down); },
        [&](const DictationTrigger&) { return std::make_unique<X11KeySource>(connection); });
    monitor.start();
    X11Pasteboard pasteboard(connection);
    X11Keystrokes keys(connection);
    pasteboard.write("before", false);
    // A count other than 0 first shows that the pasteboard works, which gives the 0 after the loss
    // its meaning.
    EXPECT_NE(pasteboard.changeCount(), 0u);

    // From here on each object still uses the dead connection. Xlib's default answer to a lost
    // server is to exit the process, so reaching the end is part of the test.
    server.reset();
    EXPECT_TRUE(test::runUntil(io, [&] { return !monitor.isRunning(); }, 5s));
    EXPECT_TRUE(connection->isLost());
    EXPECT_TRUE(reenabled.empty()) << "nothing to resynchronise with until a server is back";
    pasteboard.write("after", true);
    // Writing without a server is allowed and has no effect: the count reads 0 even straight after
    // a write.
    EXPECT_EQ(pasteboard.changeCount(), 0u);
    // The loss is reported through the return value, so a caller can tell that no paste was sent.
    EXPECT_FALSE(keys.sendPaste());
    EXPECT_TRUE(test::syncAwait(pasteboard.snapshot(), 5s).empty()) << "a snapshot ends even without a server";
}

} // namespace
} // namespace corvane
