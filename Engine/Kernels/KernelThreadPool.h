#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::kernels {

//! The worker threads the kernels split their work over. The calling thread works too, so a
//! pool of N threads keeps N-1 workers. An idle worker spins for a few microseconds (a decode
//! step issues kernels back to back) and then sleeps on a condition variable, so idle threads
//! cost nothing on a busy or oversubscribed machine. Workers are named "corvane-kernel".
class KernelThreadPool {
public:
    //! `threads` in all, the caller included (at least 1).
    explicit KernelThreadPool(int threads);
    ~KernelThreadPool();

    KernelThreadPool(const KernelThreadPool&) = delete;
    KernelThreadPool& operator=(const KernelThreadPool&) = delete;

    //! The pool the kernels use, sized by `setKernelThreads` (default: defaultThreads()).
    static KernelThreadPool& shared();

    //! Threads that run a job, the caller included.
    int threads() const { return int(workers_.size()) + 1; }

    //! Runs `task(0) … task(count-1)` over the threads and returns when all are done. Each
    //! index runs exactly once, on whichever thread takes it first. A call from inside a task,
    //! or while another thread's job runs, runs its tasks on the calling thread alone.
    void run(int count, const std::function<void(int)>& task);

private:
    void work(int index);
    void drain();

    std::vector<std::thread> workers_;
    std::mutex jobMutex_;  //!< held by the thread whose job runs
    std::mutex mutex_;     //!< guards the fields below with the condition variables
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_ { 0 };
    std::atomic<int> done_ { 0 };
    std::atomic<std::uint64_t> generation_ { 0 };
    int busy_ = 0; //!< workers inside the current job
    bool stopping_ = false;
};

//! The physical cores this process may run on (at least 1).
int physicalCores();

//! The shared pool's size unless set: CORVANE_KERNEL_THREADS when it holds a positive number,
//! else the physical cores.
int defaultThreads();

//! Resizes the shared pool (0 means defaultThreads()). Call it while no kernel runs.
void setKernelThreads(int threads);

} // namespace corvane::kernels
