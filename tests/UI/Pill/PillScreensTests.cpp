/*
 * Shows a real pill window on two simulated screens and checks where each showing lands. The
 * offscreen platform reads its screens when the application starts, so the config file and the
 * environment variable come before QApplication. The pill pulls its state from a source made of
 * lambdas, and calling the stored observers tells it that the state changed. Each round hides the
 * pill, moves the pointer, starts a recording and reads the window's geometry.
 */
#include "UI/Pill/PillPanelController.h"

#include "tests/support/TempDir.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

#include <fstream>

using namespace corvane;

namespace {

// Runs the event loop until the condition holds, and returns false once more than ms milliseconds
// have passed. The condition is tested first, so one that already holds returns at once.
bool spinUntil(const std::function<bool()>& condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// GIVEN two screens side by side (the offscreen platform's configured screens)
// WHEN dictations start with the pointer on one screen, then on the other, then nowhere
// THEN each showing goes to the screen under the pointer, bottom centre, and to the main
//      screen when the pointer is on none.
TEST(PillScreens, EachShowingGoesToTheScreenUnderThePointer)
{
    if (QCoreApplication::instance()) {
        GTEST_SKIP() << "the screens are set when the application starts: run alone, as ctest does";
    }
    test::TempDir dir;
    const auto config = dir.path() / "screens.json";
    std::ofstream(config) << R"({ "screens": [
        { "name": "left", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },
        { "name": "right", "x": 1280, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config.string()));
    // QApplication keeps references to argc and argv, so they have to live as long as the
    // application does.
    int argc = 1;
    char name[] = "pill-screens";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::screens().size(), 2);

    UserDefaults defaults(dir.path() / "settings.json");
    AppSettings settings(defaults, 16ull << 30);
    DictationState state;
    std::vector<std::function<void()>> observers;
    PillSource source { [&] { return state; }, [] { return std::vector<float>(98, 0.3f); },
                        [] { return std::optional<Date> {}; },
                        [&](std::function<void()> observer) { observers.push_back(std::move(observer)); } };
    PillPanelController pill(source, settings, [] {}, [] {}, [](DictationCard) {}, {});
    // The state changes before the observers run, because they read it back through the source.
    const auto set = [&](DictationState next) {
        state = next;
        for (auto& o : observers) {
            o();
        }
    };
    const auto showAt = [&](QPoint pointer) {
        set(DictationState::idle());
        // The pill has to be gone before the pointer moves, or the recording would not count as a
        // new showing.
        EXPECT_TRUE(spinUntil([&] { return !pill.window()->isVisible(); }));
        QCursor::setPos(pointer);
        set(DictationState::recording(DictationMode::hold));
        EXPECT_TRUE(spinUntil([&] { return pill.window()->isVisible(); }));
        return pill.window()->geometry();
    };

    const QRect right = showAt({ 1500, 300 });
    // The right screen starts at 1280 and is 1024 wide, so its centre is at 1792.
    EXPECT_EQ(right.x() + right.width() / 2, 1280 + 512);
    // QRect::bottom is y + height - 1, hence the + 1. The surface ends 24 above the screen's
    // bottom and the window reaches 12 further down, which gives 756.
    EXPECT_EQ(right.bottom() + 1, 768 - 24 + 12);
    const QRect left = showAt({ 200, 100 });
    EXPECT_EQ(left.x() + left.width() / 2, 640);
    EXPECT_EQ(left.bottom() + 1, 800 - 24 + 12);
    // Outside every screen: the main one.
    const QRect nowhere = showAt({ 5000, 5000 });
    EXPECT_EQ(nowhere, left);
    EXPECT_EQ(pill.showCount(), 3);
}
