#include "Engine/Kernels/KernelThreadPool.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

using namespace corvane::kernels;
using namespace std::chrono_literals;

namespace {

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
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

TEST(KernelThreadPool, IdleWorkersSleepInsteadOfSpinning)
{
    // GIVEN a pool of eight that has just run a job
    KernelThreadPool pool(8);
    std::atomic<long> sink { 0 };
    pool.run(64, [&](int i) { sink += i; });
    std::this_thread::sleep_for(20ms); // past the short spin
    // WHEN it idles for 200 ms
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(200ms);
    const double idle = processCpuSeconds() - before;
    // THEN its seven workers used almost no processor time (spinning would be 1.4 s)
    EXPECT_LT(idle, 0.05) << "seconds of CPU while idle";
}
