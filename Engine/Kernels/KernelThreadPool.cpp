#include "Engine/Kernels/KernelThreadPool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace corvane::kernels {

namespace {

//! How long an idle worker polls for the next job before it sleeps.
constexpr int spinRounds = 2000;

thread_local bool insideTask = false;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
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
        workers_.emplace_back([this, i] { work(i); });
    }
}

KernelThreadPool::~KernelThreadPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1);
    }
    wake_.notify_all();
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

void KernelThreadPool::drain()
{
    const auto& task = *task_;
    for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        task(i);
        done_.fetch_add(1, std::memory_order_release);
    }
}

void KernelThreadPool::run(int count, const std::function<void(int)>& task)
{
    if (count <= 0) {
        return;
    }
    std::unique_lock job(jobMutex_, std::defer_lock);
    if (workers_.empty() || count == 1 || insideTask || !job.try_lock()) {
        for (int i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_.store(0);
        done_.store(0);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    insideTask = true;
    drain();
    insideTask = false;
    // The other tasks finish on the workers: poll briefly, then sleep until the last one.
    for (int round = 0; round < spinRounds && done_.load(std::memory_order_acquire) < count; ++round) {
        pause();
    }
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) >= count && busy_ == 0; });
    task_ = nullptr;
}

void KernelThreadPool::work(int)
{
    pthread_setname_np(pthread_self(), "corvane-kernel");
    insideTask = true;
    std::uint64_t seen = 0;
    for (;;) {
        for (int round = 0; round < spinRounds && generation_.load(std::memory_order_acquire) == seen; ++round) {
            pause();
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
        seen = generation_.load();
        if (stopping_) {
            return;
        }
        if (task_ == nullptr) {
            continue; // the job ended before this worker woke
        }
        ++busy_;
        lock.unlock();
        drain();
        lock.lock();
        if (--busy_ == 0 && done_.load() >= count_) {
            finished_.notify_all();
        }
    }
}

} // namespace corvane::kernels
