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

void MainQueue::shutDown()
{
    if (!thread_.joinable()) {
        return;
    }
    guard_.reset();
    services_.stop();
    thread_.join();
}

} // namespace corvane
