#include "Engine/Models/MlxWorker.h"
#include "tests/support/SyncAwait.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;

TEST(MlxWorker, OneWorkerRunsItsJobsOneAtATimeInOrderWhileTwoWorkersRunAtOnce)
{
    // GIVEN one worker with four jobs that each stay a while
    auto worker = std::make_shared<MlxWorker>();
    std::atomic<int> running { 0 }, most { 0 };
    std::vector<int> order;
    std::vector<std::future<void>> finished;
    for (int i = 0; i < 4; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        finished.push_back(done->get_future());
        worker->post([&, i, done] {
            most = std::max(most.load(), ++running);
            std::this_thread::sleep_for(20ms);
            order.push_back(i);
            --running;
            done->set_value();
        });
    }
    for (auto& f : finished) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    }
    // THEN they never overlapped and ran in the order asked
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3 }));

    // WHEN a second worker's job waits for a job of the first one
    auto other = std::make_shared<MlxWorker>();
    std::promise<void> firstRunning, secondRunning;
    auto first = firstRunning.get_future().share();
    auto second = secondRunning.get_future().share();
    std::atomic<bool> metOnFirst { false }, metOnSecond { false };
    worker->post([&] {
        firstRunning.set_value();
        metOnFirst = second.wait_for(10s) == std::future_status::ready;
    });
    other->post([&] {
        secondRunning.set_value();
        metOnSecond = first.wait_for(10s) == std::future_status::ready;
    });
    // THEN each saw the other running: two instances never wait for each other
    worker.reset(); // also: the destructor lets queued work finish before the thread ends
    other.reset();
    EXPECT_TRUE(metOnFirst);
    EXPECT_TRUE(metOnSecond);
}

TEST(MlxWorker, RunGivesTheValueOrTheErrorAndStopsAJobOnCancellation)
{
    auto worker = std::make_shared<MlxWorker>();
    std::function<std::thread::id(const std::atomic<bool>&)> where = [](const std::atomic<bool>&) {
        return std::this_thread::get_id();
    };
    const auto ran = test::syncAwait(worker->run(where));
    EXPECT_NE(ran, std::this_thread::get_id());

    std::function<int(const std::atomic<bool>&)> fails = [](const std::atomic<bool>&) -> int {
        throw std::runtime_error("broken");
    };
    EXPECT_THROW(test::syncAwait(worker->run(fails)), std::runtime_error);

    // A job cancelled while it runs sees its flag and the caller gets the cancellation at once.
    std::atomic<bool> sawStop { false };
    std::promise<void> started;
    auto running = started.get_future();
    std::function<int(const std::atomic<bool>&)> slow = [&](const std::atomic<bool>& stop) {
        started.set_value();
        for (int i = 0; i < 1000 && !stop; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        sawStop = stop.load();
        return 0;
    };
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(io, worker->run(slow),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, int) {
                       error = e;
                       done = true;
                   }));
    io.poll();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    cancel.emit(asio::cancellation_type::terminal);
    test::runUntil(io, [&] { return done; }, 10s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(isCancellation(error));
    worker.reset(); // joins after the job noticed the flag
    EXPECT_TRUE(sawStop);
}

TEST(MlxWorker, TheLastReferenceMayGoOnTheWorkersOwnThread)
{
    // A container released by its own worker's last job drops the worker there: no deadlock,
    // and the job still completes.
    auto worker = std::make_shared<MlxWorker>();
    std::promise<void> callerLetGo, released;
    auto letGo = callerLetGo.get_future();
    auto done = released.get_future();
    worker->post([keep = worker, &letGo, &released]() mutable {
        letGo.wait();
        keep.reset();
        released.set_value();
    });
    worker.reset();
    callerLetGo.set_value();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(MlxWorker, DroppingTheWorkerStopsItsRunningJobInsteadOfWaitingForIt)
{
    // GIVEN a job that would run for 100 s unless asked to stop, as a long generation would
    auto worker = std::make_shared<MlxWorker>();
    std::promise<void> started;
    auto running = started.get_future();
    std::atomic<bool> sawStop { false };
    std::function<int(const std::atomic<bool>&)> slow = [&](const std::atomic<bool>& stop) {
        started.set_value();
        for (int i = 0; i < 10000 && !stop; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        sawStop = stop.load();
        return 0;
    };
    asio::io_context io;
    asio::co_spawn(io, worker->run(slow), [](std::exception_ptr, int) {});
    io.poll();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);

    // WHEN its owner lets go THEN the job is stopped and the thread ends within moments
    const auto before = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(sawStop);
    test::drain(io, 1s);
}
