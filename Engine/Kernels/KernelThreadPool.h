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
//! pool of N threads keeps N-1 workers. Handing out a job and taking its tasks take no lock:
//! one atomic word holds the job's number, its task count and the next task. An idle worker
//! polls that word for a few tens of microseconds (a decode step issues kernels back to back)
//! and then sleeps on a condition variable, and so does a caller whose last tasks are still
//! running, so idle threads cost nothing on a busy or oversubscribed machine. Workers are
//! named "corvane-kernel".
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
    void work();
    //! Takes and runs tasks of the job numbered `job` until none is left.
    void drain(std::uint64_t job);
    //! Counts one finished task; the last one wakes a caller that went to sleep.
    void finishTask();

    std::vector<std::thread> workers_;
    std::mutex jobMutex_; //!< held by the thread whose job runs
    std::mutex mutex_;    //!< for sleeping and waking only, with the condition variables
    std::condition_variable wake_;
    std::condition_variable finished_;
    //! The current job: its number (high bits), its task count and the next task to take.
    std::atomic<std::uint64_t> claim_ { 0 };
    //! The current job's task, written before the job is published in claim_.
    std::atomic<const std::function<void(int)>*> task_ { nullptr };
    std::atomic<int> done_ { 0 };      //!< tasks of the current job finished
    std::atomic<int> sleepers_ { 0 };  //!< workers asleep or about to sleep on wake_
    std::atomic<bool> waiting_ { false }; //!< the caller sleeps on finished_
    std::atomic<bool> stopping_ { false };
    std::uint64_t jobs_ = 0; //!< jobs handed out, by the thread holding jobMutex_
};

//! The physical cores this process may run on (at least 1).
int physicalCores();

//! The shared pool's size unless set: CORVANE_KERNEL_THREADS when it holds a positive number,
//! else the physical cores.
int defaultThreads();

//! Resizes the shared pool (0 means defaultThreads()). Call it while no kernel runs.
void setKernelThreads(int threads);

} // namespace corvane::kernels
