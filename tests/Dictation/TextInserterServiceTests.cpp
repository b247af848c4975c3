/*
 * Pastes text into a real Qt window on a test X display and checks what arrives there and what the
 * clipboard holds afterwards. The inserter borrows the clipboard, sends the paste keys, waits, and
 * then gives the earlier content back. The Qt window and the clipboard's first owner live in this
 * process, so the tests have to pump the session while the inserter's coroutine runs. Further
 * tests look at the keys a plain X window receives and at a very large clipboard owned by another
 * connection.
 */
#include "Dictation/Insertion/TextInserter.h"
#include "Dictation/Insertion/X11Keystrokes.h"
#include "Dictation/Insertion/X11Pasteboard.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Base/Task.h"
#include "tests/Dictation/X11TestSession.h"

#include <QClipboard>
#include <QImage>
#include <QMimeData>


#include <gtest/gtest.h>

#include <random>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// One pixel differs from the solid fill, so a flipped, shifted or merely refilled picture does not
// compare equal.
QImage testImage()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    image.setPixel(3, 4, qRgb(1, 2, 3));
    return image;
}

// GIVEN a Qt window with "Hello " typed and its cursor at the end, a clipboard that the
// Qt application owns with a text and a picture, and an inserter with its own connection.
class TextInserterServiceTest : public testing::Test {
protected:
    TextInserterServiceTest()
        : connection(X11Connection::open(session.server.display())), pasteboard(connection), keys(connection),
          // Longer than the product's 250 ms: on a loaded test machine the window may read the
          // clipboard late, and the point here is what happens around the wait, not its length.
          inserter(pasteboard, keys, secure, 1s)
    {
        session.window->setText("Hello ");
        // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
        auto* previous = new QMimeData;
        previous->setText("what the user copied");
        previous->setImageData(testImage());
        QApplication::clipboard()->setMimeData(previous);
        // The condition never holds, so this pumps for the full 50 ms and lets the window and the
        // clipboard settle before a test starts.
        session.pump([] { return false; }, 50ms);
    }

    // Returns an empty optional if the insertion has not finished within the limit, which no
    // comparison with an outcome will match.
    std::optional<InsertOutcome> insert(const std::string& text, const std::function<void()>& duringWait = {},
                                        std::chrono::milliseconds limit = 5s)
    {
        std::optional<InsertOutcome> outcome;
        spawnTask(session.io.get_executor(), [&]() -> asio::awaitable<void> {
            outcome = co_await inserter.insert(text, false, true, 2);
        });
        bool changed = false;
        session.pump([&] {
            // The pump tests this condition again and again, and changed makes duringWait run
            // once. The text has reached the window by then but the outcome is still open, so the
            // callback falls into the wait before the clipboard is given back.
            if (duringWait && !changed && session.window->text().endsWith(QString::fromStdString(text))) {
                changed = true;
                duringWait();
            }
            return outcome.has_value();
        }, limit);
        return outcome;
    }

    // The order of these members matters: connection needs the session's display, and the
    // pasteboard, the keys and the inserter build on what stands above them. Destruction runs the
    // other way, so the session goes last.
    test::X11TestSession session;
    std::shared_ptr<X11Connection> connection;
    X11Pasteboard pasteboard;
    X11Keystrokes keys;
    NoSecureInput secure;
    TextInserter inserter;
};

TEST_F(TextInserterServiceTest, TypesAtTheCursorAndGivesBackTextAndPicture)
{
    // Without working keystrokes nothing could reach the window, and the checks below would fail
    // for an unrelated reason.
    ASSERT_TRUE(keys.isAvailable());
    EXPECT_EQ(insert("world"), InsertOutcome::pasted());
    EXPECT_EQ(session.window->text(), "Hello world");
    session.pump([] { return false; }, 20ms);

    const QMimeData* now = QApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), "what the user copied");
    ASSERT_TRUE(now->hasImage());
    // The picture may come back in another pixel format, so it is converted to the format of
    // testImage before the comparison.
    const QImage image = qvariant_cast<QImage>(now->imageData()).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image, testImage());
    EXPECT_FALSE(now->hasFormat("x-kde-passwordManagerHint")) << "the secret hint went with our text";
}

TEST_F(TextInserterServiceTest, AClipboardChangedDuringTheWaitIsLeftAlone)
{
    // The outcome is still "pasted": the text did arrive, and giving the old content back is
    // skipped because the clipboard now holds something newer.
    EXPECT_EQ(insert("world", [] { QApplication::clipboard()->setText("copied meanwhile"); }), InsertOutcome::pasted());
    EXPECT_EQ(session.window->text(), "Hello world");
    session.pump([] { return false; }, 50ms);
    EXPECT_EQ(QApplication::clipboard()->text(), "copied meanwhile");
}

TEST_F(TextInserterServiceTest, PastedTextIsMarkedForClipboardManagers)
{
    // Stays empty if the callback never ran, so a paste that did not arrive is told apart from a
    // missing mark.
    std::optional<bool> marked;
    insert("world", [&] { marked = QApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"); });
    EXPECT_EQ(marked, true);
}

// The keys a plain X window receives, with the modifiers held at each.
struct ReceivedKey {
    KeySym keysym;
    unsigned state;
    unsigned keycode;
};

// Opens a window of the given class on a connection of its own, gives it the focus, sends one
// paste and returns the key presses that arrive within two seconds. The result is empty if none
// do.
std::vector<ReceivedKey> pasteInto(test::X11TestSession& session, X11Keystrokes& keys, const char* wmClass)
{
    Display* display = XOpenDisplay(session.server.display().c_str());
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XClassHint hint { const_cast<char*>(wmClass), const_cast<char*>(wmClass) };
    XSetClassHint(display, window, &hint);
    XSelectInput(display, window, KeyPressMask | ExposureMask);
    XMapWindow(display, window);
    // The server refuses the focus for a window that is not viewable yet, so the mapping has to be
    // processed first.
    XSync(display, 0);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // The keys go out on another connection, and X keeps requests in order only within one.
    // Without this round trip the paste could overtake the change of focus.
    XSync(display, 0);
    EXPECT_TRUE(keys.sendPaste());
    std::vector<ReceivedKey> received;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (received.empty() && std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress) {
                // Index 0 is the keysym without Shift, so Ctrl+Shift+V still reads as a small "v".
                // The state holds the modifiers that were down just before this press.
                received.push_back({ XLookupKeysym(&event.xkey, 0), event.xkey.state, event.xkey.keycode });
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return received;
}

TEST_F(TextInserterServiceTest, TerminalsGetCtrlShiftV)
{
    struct Case {
        const char* wmClass;
        unsigned modifiers;
    };
    for (const Case& c : { Case { "xterm", ControlMask | ShiftMask }, Case { "Gnome-terminal", ControlMask | ShiftMask },
                           Case { "gedit", ControlMask } }) {
        const auto received = pasteInto(session, keys, c.wmClass);
        ASSERT_FALSE(received.empty()) << c.wmClass;
        // Presses of the modifiers themselves can be in the list too, so the last entry is the one
        // to look at.
        EXPECT_EQ(received.back().keysym, static_cast<KeySym>(XK_v)) << c.wmClass;
        // The mask drops other state bits such as Num Lock, which do not matter here.
        EXPECT_EQ(received.back().state & (ControlMask | ShiftMask), c.modifiers) << c.wmClass;
    }
}

TEST_F(TextInserterServiceTest, ADvorakLayoutPastesOnTheKeyThatTypesV)
{
    // The layout changes after the fixture has built keys, so the key for "v" has to come from the
    // current keymap. On Dvorak it is not the key that types "v" on a US layout.
    test::Subprocess::run({ "setxkbmap", "-layout", "us", "-variant", "dvorak" }, { { "DISPLAY", session.server.display() } });
    const auto received = pasteInto(session, keys, "gedit");
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().keysym, static_cast<KeySym>(XK_v));
}

TEST_F(TextInserterServiceTest, AKeymapWithoutVPastesOnTheUsKey)
{
    test::Subprocess::run({ "setxkbmap", "-layout", "ru" }, { { "DISPLAY", session.server.display() } });
    const auto received = pasteInto(session, keys, "gedit");
    ASSERT_FALSE(received.empty());
    // X key codes on Linux are the input event codes plus 8, and KEY_V is 47, which gives 55.
    EXPECT_EQ(received.back().keycode, 55u) << "the key of \"v\" on a US keyboard";
    EXPECT_EQ(received.back().state & ControlMask, static_cast<unsigned>(ControlMask));
    EXPECT_NE(received.back().keysym, static_cast<KeySym>(XK_v)) << "the layout really has no \"v\" there";
}

TEST_F(TextInserterServiceTest, AVanishedWindowHasNoIdentity)
{
    // Creating and destroying the window in one call yields an id that was valid a moment ago, as
    // when a window closes between being found and being queried. The lookup must come back empty.
    auto identity = connection->call([](Display* display) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(display, window);
        return windowIdentity(display, window);
    });
    EXPECT_FALSE(identity);
}

TEST_F(TextInserterServiceTest, FiftyMegabytesOfAnotherApplicationComeBackWhole)
{
    // Another application owns the clipboard with a large picture.
    auto other = X11Connection::open(session.server.display());
    X11Clipboard otherClipboard(other);
    // 50 << 20 is 52,428,800 bytes. The fixed seed gives the same bytes on each run, and their
    // irregular pattern makes a lost or swapped piece show up.
    std::vector<std::uint8_t> big(50u << 20);
    std::mt19937 random(7);
    for (auto& byte : big) {
        byte = static_cast<std::uint8_t>(random());
    }
    // Takes the clipboard over from the content the fixture put there, so this picture is what the
    // inserter has to save and give back.
    ASSERT_NE(otherClipboard.own({ { "image/png", { big, "image/png" } } }), 0u);

    // Reading and giving back 50 MB takes about 2 s here, and much longer on a loaded machine.
    EXPECT_EQ(insert("world", {}, 60s), InsertOutcome::pasted());

    // A separate connection reads the clipboard as another application would, without touching the
    // objects under test.
    auto reader = X11Connection::open(session.server.display());
    X11Clipboard readerClipboard(reader);
    std::optional<X11Clipboard::Snapshot> after;
    readerClipboard.snapshot([&](X11Clipboard::Snapshot s) { after = std::move(s); }, 10s);
    ASSERT_TRUE(session.pump([&] { return after.has_value(); }, 60s));
    // Needed before the calls to at below, which throw if the picture is not there.
    ASSERT_EQ(after->content.count("image/png"), 1u) << testing::PrintToString(after->missing) << " missing of "
                                                     << after->content.size();
    EXPECT_EQ(after->content.at("image/png").bytes.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print the byte vectors.
    EXPECT_TRUE(after->content.at("image/png").bytes == big);
}

} // namespace
} // namespace corvane
