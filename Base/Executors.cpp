/*
 * Supplies the shared thread pool and makes strands over a given executor.
 */
#include "Base/Executors.h"

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace corvane {

asio::any_io_executor backgroundExecutor()
{
    // Never deleted, so no static destructor joins its threads; a reported concurrency of 0 still
    // gives 2.
    static asio::thread_pool* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool->get_executor();
}

asio::any_io_executor makeStrand(asio::any_io_executor base)
{
    return asio::make_strand(base);
}

} // namespace corvane
