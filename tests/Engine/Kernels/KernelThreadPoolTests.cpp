#include "Engine/Kernels/KernelThreadPool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::kernels;
using namespace std::chrono_literals;

namespace {

//! Processor time so far of this process's threads named "corvane-kernel", in clock ticks
//! (other libraries' threads, such as the BLAS's, are not the pool's to answer for).
long workerTicks()
{
    long ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "corvane-kernel") {
            continue;
        }
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 13; ++i) {
            fields >> field; // state … cmajflt
        }
        long user = 0, system = 0;
        fields >> user >> system;
        ticks += user + system;
    }
    return ticks;
}

} // namespace

TEST(KernelThreadPool, RunsEveryTaskOnceAlsoWhenNestedOrCalledFromTwoThreads)
{
    KernelThreadPool pool(4);
    EXPECT_EQ(pool.threads(), 4);
    for (int count : { 0, 1, 3, 1000 }) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
        pool.run(count, [&](int i) { seen[std::size_t(i)]++; });
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(seen[std::size_t(i)].load(), 1) << count << " tasks, task " << i;
        }
    }
    // A task that runs a job of its own runs it inline instead of waiting on itself.
    std::atomic<int> inner { 0 };
    pool.run(8, [&](int) { pool.run(5, [&](int) { inner++; }); });
    EXPECT_EQ(inner.load(), 40);
    // Two callers at once: both jobs complete, every task once.
    std::atomic<int> a { 0 }, b { 0 };
    std::thread other([&] {
        for (int round = 0; round < 200; ++round) {
            pool.run(16, [&](int) { a++; });
        }
    });
    for (int round = 0; round < 200; ++round) {
        pool.run(16, [&](int) { b++; });
    }
    other.join();
    EXPECT_EQ(a.load(), 3200);
    EXPECT_EQ(b.load(), 3200);
}

TEST(KernelThreadPool, BackToBackJobsNeverLoseOrMixTasks)
{
    // GIVEN jobs of a few tasks handed out back to back, with pauses now and then long enough
    // for the workers to fall asleep, so that jobs meet workers polling, sleeping and late
    KernelThreadPool pool(6);
    for (int job = 0; job < 3000; ++job) {
        const int count = 2 + job % 7;
        std::vector<int> seen(static_cast<std::size_t>(count), 0);
        std::atomic<int> total { 0 };
        // WHEN each task marks its own slot of this job
        pool.run(count, [&](int i) {
            ++seen[std::size_t(i)];
            total++;
        });
        // THEN every task of this job ran once, and none of another job's ran into it
        ASSERT_EQ(total.load(), count) << "job " << job;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(seen[std::size_t(i)], 1) << "job " << job << ", task " << i;
        }
        if (job % 500 == 499) {
            std::this_thread::sleep_for(5ms);
        }
    }
}

TEST(KernelThreadPool, APoolGoneRightAfterItStartsOrItsFirstJobStopsItsWorkers)
{
    // Workers may start only after the pool has run a job or been told to stop; the pool's
    // end must still reach them (the test hangs if it does not).
    for (int round = 0; round < 600; ++round) {
        KernelThreadPool pool(2 + round % 4);
        std::atomic<int> ran { 0 };
        if (round % 3 != 0) {
            pool.run(16, [&](int) { ran++; });
            ASSERT_EQ(ran.load(), 16);
        }
    }
}

TEST(KernelThreadPool, IdleWorkersSleepInsteadOfSpinning)
{
    // GIVEN a pool of eight that has just run a job
    KernelThreadPool pool(8);
    std::atomic<long> sink { 0 };
    pool.run(64, [&](int i) { sink += i; });
    std::this_thread::sleep_for(20ms); // past the short spin
    // WHEN it idles for 200 ms
    const long before = workerTicks();
    std::this_thread::sleep_for(300ms);
    const long idle = workerTicks() - before;
    // THEN its seven workers used almost no processor time (spinning would be 2.1 s, some
    // 200 ticks)
    EXPECT_LE(idle, 3) << "clock ticks of the workers while idle";
}
