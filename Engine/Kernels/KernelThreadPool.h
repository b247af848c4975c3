#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::kernels {

//! The worker threads the kernels split their work over. The calling thread works too, so a
//! pool of N threads keeps N-1 workers. Handing out a job and taking its tasks take no lock:
//! one atomic word holds the job's number, its task count and the next task, and whoever comes
//! first takes the next task, so a job never waits for a thread that has not started one of its
//! tasks: the caller and the polling workers take them all, and a worker that wakes late finds
//! none left. An idle worker polls that word for a few tens of microseconds (a decode step
//! issues kernels back to back), yields, and then sleeps on a futex word, and so does a caller
//! whose last tasks are still running, so idle threads cost nothing on a busy or oversubscribed
//! machine; waking and finishing take no mutex, so a thread the machine runs late holds up no
//! other. A pool of one thread has no workers. Workers are named "corvane-kernel".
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
    //! Counts one finished task of a job of `count`; the last one wakes a caller that sleeps.
    void finishTask(int count);

    std::vector<std::thread> workers_;
    std::mutex jobMutex_; //!< held by the thread whose job runs
    //! The current job: its number (high bits), its task count and the next task to take.
    std::atomic<std::uint64_t> claim_ { 0 };
    //! The current job's task, written before the job is published in claim_.
    std::atomic<const std::function<void(int)>*> task_ { nullptr };
    std::atomic<std::uint32_t> epoch_ { 0 }; //!< moves on with each job and at the end: sleeping workers wait on it
    std::atomic<int> done_ { 0 };            //!< tasks of the current job finished; a sleeping caller waits on it
    std::atomic<int> sleepers_ { 0 };        //!< workers asleep or about to sleep on epoch_
    std::atomic<bool> waiting_ { false };    //!< the caller sleeps on done_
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
