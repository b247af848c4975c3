#include "Engine/LLM/MlxWorker.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace corvane {

struct MlxWorker::Thread {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::once_flag exitHookInstalled;
    std::atomic<bool> closed { false };
    std::thread thread { [this] { io.run(); } };
};

namespace {

//! At exit, lets the work already queued (releases of models above all) finish, then refuses
//! more, so that the thread never touches MLX while MLX's globals are torn down. The thread
//! itself stays, idle: its exit would destroy MLX's per-thread state during that teardown.
void finishAtExit()
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    MlxWorker::shared().post([done] { done->set_value(); });
    finished.wait_for(std::chrono::seconds(10));
    MlxWorker::shared().close();
}

} // namespace

MlxWorker::MlxWorker() : thread_(std::make_shared<Thread>())
{
    thread_->thread.detach(); // lives with the process, like the background pool
}

MlxWorker& MlxWorker::shared()
{
    static auto* worker = new MlxWorker();
    return *worker;
}

void MlxWorker::post(std::function<void()> work)
{
    if (thread_->closed.load()) {
        return;
    }
    asio::post(thread_->io, [thread = thread_.get(), work = std::move(work)] {
        work();
        // Installed after MLX has set up its globals (during the first piece of work), so that
        // it runs before they are destroyed: exit handlers run in the reverse order of their
        // registration.
        std::call_once(thread->exitHookInstalled, [] { std::atexit(finishAtExit); });
    });
}

void MlxWorker::close()
{
    thread_->closed = true;
}

} // namespace corvane
