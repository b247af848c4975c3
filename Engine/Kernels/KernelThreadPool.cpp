#include "Engine/Kernels/KernelThreadPool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace corvane::kernels {

namespace {

//! How long an idle worker polls for the next job before it sleeps: a fifth of a millisecond
//! of pauses (longer than a decode step's serial operations between two kernels, shorter
//! than a scheduler's time slice), then rounds that yield the processor to any other
//! runnable thread, then sleep. A caller waiting for its job's last tasks polls as long.
constexpr auto pollTime = std::chrono::microseconds(200);
constexpr int yieldRounds = 100;

//! The fields of the claim word: the job's number, its task count and the next task.
constexpr int countShift = 21;
constexpr int jobShift = 42;
constexpr std::uint64_t indexMask = (std::uint64_t(1) << countShift) - 1;
constexpr std::uint64_t jobMask = (std::uint64_t(1) << (64 - jobShift)) - 1;

thread_local bool insideTask = false;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

//! Polls `done` with pauses for up to pollTime; whether it came true.
template <class Done>
bool pollUntil(const Done& done)
{
    const auto until = std::chrono::steady_clock::now() + pollTime;
    for (;;) {
        for (int round = 0; round < 64; ++round) {
            if (done()) {
                return true;
            }
            pause();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return done();
        }
    }
}

std::unique_ptr<KernelThreadPool>& sharedSlot()
{
    static std::unique_ptr<KernelThreadPool> pool;
    return pool;
}

std::mutex& sharedMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

int defaultThreads()
{
    if (const char* setting = std::getenv("CORVANE_KERNEL_THREADS")) {
        const int threads = std::atoi(setting);
        if (threads > 0) {
            return threads;
        }
    }
    return physicalCores();
}

int physicalCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return int(std::max(1u, std::thread::hardware_concurrency()));
    }
    std::set<std::pair<std::string, std::string>> cores;
    int logical = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) {
            continue;
        }
        ++logical;
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::string package, core;
        std::ifstream(topology + "physical_package_id") >> package;
        std::ifstream(topology + "core_id") >> core;
        if (core.empty()) {
            core = std::to_string(cpu); // no topology: count it as a core
        }
        cores.emplace(package, core);
    }
    return std::max(1, std::min(logical, int(cores.size())));
}

KernelThreadPool::KernelThreadPool(int threads)
{
    for (int i = 1; i < std::max(1, threads); ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

KernelThreadPool::~KernelThreadPool()
{
    stopping_.store(true);
    claim_.fetch_add(std::uint64_t(1) << jobShift); // a new number wakes the pollers
    epoch_.fetch_add(1);
    epoch_.notify_all();
    for (auto& w : workers_) {
        w.join();
    }
}

KernelThreadPool& KernelThreadPool::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& pool = sharedSlot();
    if (!pool) {
        pool = std::make_unique<KernelThreadPool>(defaultThreads());
    }
    return *pool;
}

void setKernelThreads(int threads)
{
    std::lock_guard lock(sharedMutex());
    auto& pool = sharedSlot();
    const int wanted = threads > 0 ? threads : defaultThreads();
    if (!pool || pool->threads() != wanted) {
        pool.reset();
        pool = std::make_unique<KernelThreadPool>(wanted);
    }
}

void KernelThreadPool::drain(std::uint64_t job)
{
    std::uint64_t seen = claim_.load(std::memory_order_acquire);
    // Read once the job is known to be published; it stays until all of its tasks are taken,
    // and one of them can only be taken by the exchange below while the job is current.
    const auto* task = task_.load(std::memory_order_acquire);
    for (;;) {
        const int count = int((seen >> countShift) & indexMask);
        if ((seen >> jobShift) != job || int(seen & indexMask) >= count) {
            return;
        }
        if (!claim_.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            continue;
        }
        (*task)(int(seen & indexMask));
        finishTask(count);
        seen = claim_.load(std::memory_order_acquire);
    }
}

void KernelThreadPool::finishTask(int count)
{
    // The job cannot change before its last task is counted, so `count` is still this job's.
    if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == count && waiting_.load(std::memory_order_seq_cst)) {
        done_.notify_all();
    }
}

void KernelThreadPool::run(int count, const std::function<void(int)>& task)
{
    if (count <= 0) {
        return;
    }
    std::unique_lock job(jobMutex_, std::defer_lock);
    if (workers_.empty() || count == 1 || insideTask || count > int(indexMask) || !job.try_lock()) {
        for (int i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    const std::uint64_t number = ++jobs_ & jobMask;
    task_.store(&task, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    claim_.store((number << jobShift) | (std::uint64_t(count) << countShift), std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        epoch_.notify_all();
    }
    insideTask = true;
    drain(number);
    insideTask = false;
    // Every task is taken; those still running finish on their workers: poll briefly, then
    // sleep until the last one is counted.
    if (pollUntil([&] { return done_.load(std::memory_order_acquire) >= count; })) {
        return;
    }
    waiting_.store(true, std::memory_order_seq_cst);
    for (int finished = done_.load(std::memory_order_seq_cst); finished < count;
         finished = done_.load(std::memory_order_seq_cst)) {
        done_.wait(finished, std::memory_order_seq_cst);
    }
    waiting_.store(false, std::memory_order_relaxed);
}

void KernelThreadPool::work()
{
    pthread_setname_np(pthread_self(), "corvane-kernel");
    insideTask = true;
    std::uint64_t seen = claim_.load() >> jobShift;
    for (;;) {
        std::uint64_t current = seen;
        const auto changed = [&] {
            current = claim_.load(std::memory_order_acquire) >> jobShift;
            return current != seen;
        };
        if (!pollUntil(changed)) {
            for (int round = 0; round < yieldRounds && !changed(); ++round) {
                sched_yield();
            }
        }
        if (current == seen) {
            // A job published after the count below goes up sees a sleeper and wakes it; one
            // published before it is seen by the check of the claim.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            for (std::uint32_t epoch = epoch_.load(std::memory_order_seq_cst);
                 !stopping_.load() && !changed(); epoch = epoch_.load(std::memory_order_seq_cst)) {
                epoch_.wait(epoch, std::memory_order_seq_cst);
            }
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (stopping_.load()) {
            return;
        }
        seen = current;
        drain(current);
    }
}

} // namespace corvane::kernels
