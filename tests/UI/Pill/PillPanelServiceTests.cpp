/*
 * Runs the pill controller against an X server of its own, so that placement, focus and clicks are
 * judged by X as well as by Qt. A scripted source stands in for the dictation controller: setting
 * a state calls the observers, and the tests then pump Qt events until the window has caught up.
 * Pointer input comes from xdotool processes and so passes through the X server on its way to a
 * window. Both tests must set the display and platform variables before they construct their
 * QApplication.
 */
#include "UI/Pill/PillPanelController.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

//! The dictation controller as the pill sees it, driven by the test.
struct ScriptedDictation {
    DictationState state;
    std::vector<float> bands = std::vector<float>(98, 0.5f);
    // Nothing removes an observer, so whatever one captures has to be alive at each later call of
    // set.
    std::vector<std::function<void()>> observers;

    void set(DictationState next)
    {
        // The state is stored before the observers run, because they read it back through
        // source(); the other way round they would see the previous one.
        state = next;
        for (auto& observer : observers) {
            observer();
        }
    }

    PillSource source()
    {
        // These functions capture this, so the script must stay in place and outlive the
        // controller. Both tests declare it before the pill, which is therefore destroyed first.
        return PillSource {
            [this] { return state; },
            [this] { return bands; },
            [] { return std::optional<Date> {}; },
            [this](std::function<void()> observer) { observers.push_back(std::move(observer)); },
        };
    }
};

//! A window that counts the clicks that reach it.
class ClickCounter : public QWidget {
public:
    int clicks = 0;

protected:
    // Counts presses that reach this widget itself; one on the line edit inside it is handled
    // there and not counted.
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// Tests the condition before the clock, so one that already holds returns at once even with a zero
// timeout. False means the time ran out, and a pass in progress can overrun it slightly.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        // Qt delivers timers and X events on this thread only while they are pumped, so a plain
        // sleep would never let the condition change. The short sleep below keeps the loop from
        // using a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Always uses up the full time, unlike spinUntil. It is for moves and repaints that offer no
// condition to poll, and for giving an unwanted effect the chance to show itself.
void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

std::filesystem::path artifacts()
{
    auto dir = std::filesystem::path(CORVANE_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

// GIVEN a screen with a window manager and a focused application window
// WHEN a scripted dictation runs recording → transcribing → cards → idle, and the pill is
//      dragged and restyled
// THEN the pill shows at its place, never takes the focus,
//      lets clicks through where it should, fires card actions, stores where it was dropped
//      and follows the style.
TEST(PillPanelService, ShowsWhereThePointerIsWithoutTakingFocus)
{
    // Declared first so that it is destroyed last, after the window manager, the application and
    // the pill, which are all its clients.
    test::XvfbServer x;
    // Handed to each helper process, so that they talk to the same server that Qt finds through
    // the variable set below.
    const std::map<std::string, std::string> env { { "DISPLAY", x.display() } };
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    test::Subprocess wm({ { "openbox", "--sm-disable" }, env, {}, {} });
    // A window manager that follows the desktop hints puts this property on the root window once
    // it runs, and xprop then prints a window id. Going on earlier could map the windows while
    // nobody manages them, and the activation below relies on a manager.
    ASSERT_TRUE(test::Subprocess::waitUntil(
        [&] { return test::Subprocess::run({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, env).second.find("window id") != std::string::npos; },
        10s))
        << "the window manager did not start";

    int argc = 1;
    char name[] = "pill-service";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    // Despite the variable's name this is the primary screen; the test uses no other.
    QScreen* second = QGuiApplication::primaryScreen();
    const QRect secondGeometry = second->geometry();

    test::TempDir dir;
    UserDefaults defaults(dir.path() / "settings.json");
    AppSettings settings(defaults, 16ull << 30);

    // The application the user dictates into, filling the screen, focused.
    ClickCounter below;
    below.setWindowTitle(QStringLiteral("Dictation target"));
    auto* layout = new QVBoxLayout(&below);
    auto* field = new QLineEdit(&below);
    layout->addWidget(field);
    below.setGeometry(secondGeometry.adjusted(0, 0, 0, 0));
    below.show();
    below.activateWindow();
    field->setFocus();
    // The focus has to have arrived before focusBefore is read, or the later comparisons would be
    // made against some other window.
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == below.windowHandle(); }));
    // Asks the X server rather than Qt, so a change of focus that Qt has not registered still
    // shows.
    const auto focusedX = [&] { return test::Subprocess::run({ "xdotool", "getwindowfocus" }, env).second; };
    const std::string focusBefore = focusedX();

    ScriptedDictation dictation;
    std::vector<DictationCard> actions;
    PillPanelController pill(dictation.source(), settings, [] {}, [] {},
                             [&](DictationCard card) { actions.push_back(card); }, {});
    EXPECT_FALSE(pill.window()->isVisible());

    test::Subprocess::run({ "xdotool", "mousemove", "700", "300" }, env);
    settle(100);
    dictation.set(DictationState::recording(DictationMode::hold));
    ASSERT_TRUE(spinUntil([&] { return pill.window()->isVisible(); }));
    settle();

    // Bottom centre, the surface 24 above the work area's bottom.
    const QRect avail = second->availableGeometry();
    const QRect frame = pill.window()->geometry();
    EXPECT_EQ(frame.size(), QSize(430, 134));
    EXPECT_EQ(pill.window()->mask().boundingRect(), QRect(0, 0, 430, 122)) << "cut to the surface without a compositor";
    EXPECT_NEAR(frame.center().x(), avail.center().x(), 1);
    // QRect::bottom() is top + height - 1, hence the + 1 on both sides. With a work area from 0 to
    // 800 the window ends at 788 and starts at 654; its 122 px surface then ends at 776, which is
    // 24 above the bottom. The other 12 px of the window's 134 lie below the surface.
    EXPECT_EQ(frame.bottom() + 1, avail.bottom() + 1 - 24 + 12);
    EXPECT_TRUE(pill.takesMouse());
    EXPECT_EQ(QGuiApplication::focusWindow(), below.windowHandle());
    EXPECT_EQ(focusedX(), focusBefore) << "the pill never takes the keyboard focus";
    second->grabWindow(0, frame.x() - secondGeometry.x(), frame.y(), frame.width(), frame.height())
        .save(QString::fromStdString((artifacts() / "pill-on-screen-recording.png").string()));

    // A card without an action lets a click through to the window below.
    dictation.set(DictationState::transcribing());
    settle(100);
    dictation.set(DictationState::showing(DictationCard::of(DictationCard::Kind::copied)));
    ASSERT_TRUE(spinUntil([&] { return !pill.takesMouse(); }));
    settle();
    EXPECT_EQ(pill.showCount(), 1) << "the same showing from recording to card";
    const QRect card = pill.window()->geometry();
    const int clicksBefore = below.clicks;
    // The click has to go through the X server, which chooses the window under the pointer; an
    // event sent straight to a widget would skip that choice and prove nothing about
    // click-through.
    test::Subprocess::run({ "xdotool", "mousemove", std::to_string(card.x() + 20), std::to_string(card.y() + 10), "click", "1" }, env);
    EXPECT_TRUE(spinUntil([&] { return below.clicks == clicksBefore + 1; })) << "the click passed through to the window below";
    EXPECT_TRUE(actions.empty());

    // A card with an action takes the click and fires it.
    dictation.set(DictationState::showing(DictationCard::of(DictationCard::Kind::noSpeech)));
    ASSERT_TRUE(spinUntil([&] { return pill.takesMouse(); }));
    settle();
    const auto hits = pill.view()->hits();
    ASSERT_EQ(hits.size(), 1u);
    // The hit area is relative to the pill, so the window's top left is added to get the screen
    // position xdotool expects.
    const QPoint button = pill.window()->geometry().topLeft() + hits.front().rect.center().toPoint();
    test::Subprocess::run({ "xdotool", "mousemove", std::to_string(button.x()), std::to_string(button.y()), "click", "1" }, env);
    // Must be an ASSERT: actions.front() below is undefined on an empty list.
    ASSERT_TRUE(spinUntil([&] { return !actions.empty(); })) << "clicks below " << below.clicks << " before " << clicksBefore
        << " window " << pill.window()->geometry().x() << "," << pill.window()->geometry().y() << " "
        << pill.window()->geometry().width() << "x" << pill.window()->geometry().height() << " button " << button.x() << ","
        << button.y() << " flags " << int(pill.window()->windowHandle()->flags());
    EXPECT_EQ(actions.front(), DictationCard::of(DictationCard::Kind::noSpeech));
    // The one extra click is the earlier one that passed through the card without an action.
    EXPECT_EQ(below.clicks, clicksBefore + 1) << "the card took the click";
    EXPECT_EQ(QGuiApplication::focusWindow(), below.windowHandle());

    dictation.set(DictationState::idle());
    ASSERT_TRUE(spinUntil([&] { return !pill.window()->isVisible(); }));

    // Dragging the pill up by 200 stores the new place; the next showing uses it.
    test::Subprocess::run({ "xdotool", "mousemove", "700", "300" }, env);
    dictation.set(DictationState::recording(DictationMode::hold));
    ASSERT_TRUE(spinUntil([&] { return pill.window()->isVisible(); }));
    settle();
    const QRect start = pill.window()->geometry();
    const QPoint grip = start.topLeft() + QPoint(60, 40); // on the bars, away from any button
    // Press, moves and release are separate xdotool runs; the server keeps the button down between
    // them, so Qt sees one continuous drag.
    test::Subprocess::run({ "xdotool", "mousemove", std::to_string(grip.x()), std::to_string(grip.y()), "mousedown", "1" }, env);
    settle(100);
    // The drag starts once the pointer has moved 3 px; the pill follows from there.
    test::Subprocess::run({ "xdotool", "mousemove", std::to_string(grip.x()), std::to_string(grip.y() + 4) }, env);
    settle(50);
    // Ten steps end 300 right of the grip and 200 above it, with events pumped after each so that
    // the pill handles the moves as they come.
    for (int step = 1; step <= 10; ++step) {
        test::Subprocess::run({ "xdotool", "mousemove", std::to_string(grip.x() + 30 * step), std::to_string(grip.y() - 20 * step) }, env);
        settle(30);
    }
    test::Subprocess::run({ "xdotool", "mouseup", "1" }, env);
    ASSERT_TRUE(spinUntil([&] { return settings.pillAnchor().has_value(); })) << "the drop was stored";
    const auto anchor = *settings.pillAnchor();
    EXPECT_GT(anchor.y, 0.1);
    // Hiding and showing again makes the pill work out its place anew; without this the checks
    // would only find the window where the drag left it.
    dictation.set(DictationState::idle());
    ASSERT_TRUE(spinUntil([&] { return !pill.window()->isVisible(); }));
    dictation.set(DictationState::recording(DictationMode::hold));
    ASSERT_TRUE(spinUntil([&] { return pill.window()->isVisible(); }));
    settle();
    // The drag began 4 px below the grip and ended 200 above it, so the pill rose by 204. The
    // first move had no sideways part, so the horizontal shift is the full 300.
    EXPECT_NEAR(pill.window()->geometry().bottom(), start.bottom() - 204, 3);
    EXPECT_NEAR(pill.window()->geometry().center().x(), start.center().x() + 300, 3);
    // Recording through to the cards was the first showing, the dragged pill the second, and this
    // one after the drop the third.
    EXPECT_EQ(pill.showCount(), 3);

    // The style follows the setting while shown.
    settings.setPillStyle(PillStyle::compact);
    ASSERT_TRUE(spinUntil([&] { return pill.window()->size() == QSize(82, 42); }));
    // Changes the mode with no idle between, so the visible compact pill has to widen from 82 to
    // 120 at the same height.
    dictation.set(DictationState::recording(DictationMode::handsFree));
    ASSERT_TRUE(spinUntil([&] { return pill.window()->size() == QSize(120, 42); }));
    settle();
    const QRect compact = pill.window()->geometry();
    second->grabWindow(0, compact.x() - secondGeometry.x(), compact.y(), compact.width(), compact.height())
        .save(QString::fromStdString((artifacts() / "pill-on-screen-compact.png").string()));
    EXPECT_EQ(focusedX(), focusBefore);
}

// GIVEN a stored anchor far outside every screen and the pointer outside every screen
// WHEN a dictation starts
// THEN the pill shows fully inside the main screen's work area.
TEST(PillPanelService, AnAnchorOutsideEveryScreenStillShowsThePillOnScreen)
{
    test::XvfbServer x;
    // The last argument overwrites any value already there, such as the display of another test's
    // server in the same process.
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "pill-service";
    char* argv[] = { name, nullptr };
    // Qt connects to the display when the application is constructed, so this server needs a new
    // one; only one may exist at a time.
    QApplication app(argc, argv);
    test::TempDir dir;
    UserDefaults defaults(dir.path() / "settings.json");
    AppSettings settings(defaults, 16ull << 30);
    settings.setPillAnchor(PillAnchor { 7.5, -3.0 });
    ScriptedDictation dictation;
    PillPanelController pill(dictation.source(), settings, [] {}, [] {}, [](DictationCard) {}, {});
    dictation.set(DictationState::showing(DictationCard::of(DictationCard::Kind::microphoneUnavailable)));
    ASSERT_TRUE(spinUntil([&] { return pill.window()->isVisible(); }));
    settle();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = pill.window()->geometry();
    // The bottom edge is let out by 12 px, the amount by which the window in the test above
    // reaches below its surface. The other three sides get no such allowance.
    EXPECT_TRUE(avail.adjusted(0, 0, 0, 12).contains(frame)) << "the pill stays on screen";
}
