/*
 * Runs a queue's timers and sockets on a side thread, kept alive by a work guard until shutdown.
 */
#include "Base/MainExecutor.h"

namespace corvane {

MainQueue::MainQueue()
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(services_.get_executor()))
    , thread_([this] { services_.run(); })
{
}

MainQueue::~MainQueue()
{
    shutDown();
}

void MainQueue::post(std::function<void()> work)
{
    bool closed = false;
    {
        std::lock_guard guard(lock_);
        closed = closed_;
    }
    // Dropped work is destroyed outside the lock: destroying it may post again.
    if (!closed) {
        enqueue(std::move(work));
    }
}

void MainQueue::close()
{
    std::lock_guard guard(lock_);
    closed_ = true;
}

void MainQueue::shutDown()
{
    close();
    // Already joined: the base destructor calls this again after a subclass has.
    if (!thread_.joinable()) {
        return;
    }
    guard_.reset();
    // Makes `run()` return even with timers still pending, so the join can finish.
    services_.stop();
    thread_.join();
}

} // namespace corvane
