#include "Engine/Kernels/KernelThreadPool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>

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

//! Threads held in a signal handler until released: a worker the machine does not run.
std::atomic<int> parked { 0 };
std::atomic<bool> released { false };

void park(int)
{
    parked++;
    while (!released.load()) {
        const timespec pause { 0, 200000 };
        nanosleep(&pause, nullptr);
    }
    parked--;
}

long threadId() { return long(::syscall(SYS_gettid)); }

//! The workers of `pool`, found by the tasks they take (each task lingers so that all join in).
std::set<long> workersOf(KernelThreadPool& pool)
{
    std::mutex mutex;
    std::set<long> seen;
    const long caller = threadId();
    for (int round = 0; round < 100 && int(seen.size()) < pool.threads() - 1; ++round) {
        pool.run(4 * pool.threads(), [&](int) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            if (threadId() != caller) {
                seen.insert(threadId());
            }
        });
    }
    return seen;
}

} // namespace

TEST(KernelThreadPool, AJobNeverWaitsForAWorkerThatHasNotStartedIt)
{
    // GIVEN a pool whose three workers are all held off the processor (parked in a signal
    // handler, as an oversubscribed machine may leave them), polling or asleep
    KernelThreadPool pool(4);
    const auto workers = workersOf(pool);
    ASSERT_EQ(workers.size(), 3u);
    struct sigaction action {}, previous {};
    action.sa_handler = park;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    released = false;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            std::this_thread::sleep_for(50ms); // past the polling: the workers sleep
        }
        for (long worker : workers) {
            ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), worker, SIGUSR1), 0);
        }
        for (int wait = 0; wait < 2000 && parked.load() < 3; ++wait) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(parked.load(), 3);

        // WHEN the caller runs jobs meanwhile
        const auto start = std::chrono::steady_clock::now();
        const long caller = threadId();
        std::atomic<int> ran { 0 }, elsewhere { 0 };
        for (int job = 0; job < 200; ++job) {
            pool.run(16, [&](int) {
                ran++;
                elsewhere += threadId() != caller;
            });
        }
        // THEN every job finished on the caller alone, without waiting on the workers
        EXPECT_EQ(ran.load(), 3200);
        EXPECT_EQ(elsewhere.load(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

        // AND once released, the workers take tasks again
        released = true;
        for (int wait = 0; wait < 2000 && parked.load() > 0; ++wait) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(parked.load(), 0);
        released = false;
    }
    EXPECT_EQ(workersOf(pool), workers);
    sigaction(SIGUSR1, &previous, nullptr);
}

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
