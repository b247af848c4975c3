/*
 * Runs a real Qt event loop and checks that work reaching a QtMainQueue runs on the thread of that
 * loop. A coroutine notes its thread at the start, after a sleep and after a timed operation, then
 * ends the loop; a second thread posts one more note.
 */
#include "Base/Clock.h"
#include "Base/Task.h"
#include "Base/WithTimeout.h"
#include "UI/App/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace corvane;
using namespace std::chrono_literals;

TEST(QtMainQueue, CoroutinesTimersAndPostsFromOtherThreadsRunOnTheGuiThread)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    QObject context;
    QtMainQueue queue(&context);
    asio::any_io_executor main = MainExecutor(queue);

    const auto guiThread = std::this_thread::get_id();
    std::vector<bool> onGui;
    std::optional<int> raced;
    spawnTask(main, [&]() -> asio::awaitable<void> {
        onGui.push_back(std::this_thread::get_id() == guiThread);
        co_await sleepFor(20ms); // the timer waits elsewhere; its completion comes back here
        onGui.push_back(std::this_thread::get_id() == guiThread);
        std::function<asio::awaitable<int>()> operation = []() -> asio::awaitable<int> { co_return 4; };
        raced = co_await withTimeout<int>(5s, operation);
        onGui.push_back(std::this_thread::get_id() == guiThread);
        QCoreApplication::quit();
    });
    // The thread is joined before exec starts, so the posted work has to wait in the queue until
    // the loop runs.
    std::thread([&] { queue.post([&] { onGui.push_back(std::this_thread::get_id() == guiThread); }); }).join();
    // Ends a loop that hangs after 5 s with code 1, which fails the check on exec below.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    ASSERT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(raced, 4);
    // Three notes come from the coroutine and one from the other thread; a lost one would show
    // here.
    ASSERT_EQ(onGui.size(), 4u);
    for (bool b : onGui) {
        EXPECT_TRUE(b);
    }
}
