#include "Engine/LLM/MlxWorker.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <thread>

namespace corvane {

struct MlxWorker::Thread {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread { [this] { io.run(); } };
};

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
    asio::post(thread_->io, std::move(work));
}

} // namespace corvane
