#include "Engine/Models/MlxWorker.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvane {

struct MlxWorker::Thread {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard { asio::make_work_guard(io) };
    std::atomic<bool> closed { false };
    std::thread thread;
    std::mutex lock;                                     //!< guards `stops`
    std::vector<std::weak_ptr<std::atomic<bool>>> stops; //!< of the jobs started through run()

    //! Asks every job started through run() to stop at its next step.
    void stopJobs()
    {
        std::lock_guard guard(lock);
        for (const auto& weak : stops) {
            if (auto stop = weak.lock()) {
                stop->store(true);
            }
        }
    }
};

namespace {

//! The threads of the workers alive, for the exit hook. Never destroyed: the hook may run
//! after other globals are gone.
struct Registry {
    std::mutex lock;
    std::set<std::shared_ptr<MlxWorker::Thread>> live;
    std::once_flag exitHookInstalled;
    std::atomic<bool> exiting { false };
};

Registry& registry()
{
    static auto* instance = new Registry();
    return *instance;
}

//! At exit, asks the running jobs to stop, lets the work already queued on every live worker
//! (releases of models above all) finish, then refuses more, so that no worker touches MLX
//! while MLX's globals are torn down. Those threads stay, idle: their exit would destroy
//! MLX's per-thread state during that teardown.
void finishAtExit()
{
    auto& r = registry();
    r.exiting = true;
    std::set<std::shared_ptr<MlxWorker::Thread>> live;
    {
        std::lock_guard guard(r.lock);
        live = r.live;
    }
    for (const auto& thread : live) {
        thread->stopJobs(); // a generation in flight ends at its next token
    }
    for (const auto& thread : live) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        asio::post(thread->io, [done] { done->set_value(); });
        finished.wait_for(std::chrono::seconds(10));
        thread->closed = true;
    }
}

} // namespace

MlxWorker::MlxWorker() : thread_(std::make_shared<Thread>())
{
    thread_->thread = std::thread([thread = thread_] { thread->io.run(); });
    std::lock_guard guard(registry().lock);
    registry().live.insert(thread_);
}

MlxWorker::~MlxWorker()
{
    {
        std::lock_guard guard(registry().lock);
        registry().live.erase(thread_);
    }
    thread_->closed = true;
    thread_->stopJobs();
    if (registry().exiting || isCurrent()) {
        // Past the exit hook the thread must not end; on its own thread it cannot be joined.
        // Either way it still holds its state and finishes what it has.
        if (!registry().exiting) {
            asio::post(thread_->io, [thread = thread_] { thread->guard.reset(); });
        }
        thread_->thread.detach();
        return;
    }
    asio::post(thread_->io, [thread = thread_] { thread->guard.reset(); });
    thread_->thread.join();
}

void MlxWorker::track(const std::shared_ptr<std::atomic<bool>>& stop)
{
    std::lock_guard guard(thread_->lock);
    std::erase_if(thread_->stops, [](const auto& weak) { return weak.expired(); });
    thread_->stops.push_back(stop);
}

bool MlxWorker::isCurrent() const { return thread_->thread.get_id() == std::this_thread::get_id(); }

void MlxWorker::post(std::function<void()> work)
{
    if (thread_->closed.load()) {
        return;
    }
    asio::post(thread_->io, [work = std::move(work)] {
        work();
        // Installed after MLX has set up its globals (during the first piece of work), so that
        // it runs before they are destroyed: exit handlers run in the reverse order of their
        // registration.
        std::call_once(registry().exitHookInstalled, [] { std::atexit(finishAtExit); });
    });
}

void MlxWorker::close()
{
    thread_->closed = true;
}

} // namespace corvane
