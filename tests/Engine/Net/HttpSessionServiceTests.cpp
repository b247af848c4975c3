#include "Base/Error.h"
#include "Engine/Net/HttpSession.h"
#include "tests/support/ProviderTestServer.h"

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
using test::ProviderTestServer;
using test::ScriptedReply;

namespace {

//! Runs every function it is given at once, on the calling thread: a completion the transfer
//! thread posts resumes the awaiting coroutine right there, on the transfer thread.
struct InlineExecutor {
    asio::execution_context* context;

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.always;
    }
    InlineExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <class Function>
    void execute(Function&& function) const
    {
        std::forward<Function>(function)();
    }
    bool operator==(const InlineExecutor& other) const noexcept { return context == other.context; }
    bool operator!=(const InlineExecutor& other) const noexcept { return context != other.context; }
};

struct Outcome {
    std::thread::id thread;
    std::exception_ptr error;
};

} // namespace

// A request whose coroutine frame holds the last owner of the session resumes on the transfer
// thread and drops the session there: the session ends without taking the process with it,
// and a request still in flight is cancelled rather than left hanging.
TEST(HttpSessionTest, LastOwnerDroppedOnTheTransferThread)
{
    ProviderTestServer server;
    server.replyTo("/slow", ScriptedReply { .body = "late", .delay = 20s });
    server.replyWith(ScriptedReply { .body = "hello" });
    asio::execution_context context;
    const asio::any_io_executor executor(InlineExecutor { &context });

    std::promise<Outcome> slowDone;
    std::promise<Outcome> ownerDone;
    std::promise<std::string> ownerBody;
    {
        auto session = std::make_shared<HttpSession>();
        HttpSession* raw = session.get();
        // This one holds no owner of the session.
        asio::co_spawn(
            executor,
            [raw, request = HttpRequest { .url = server.baseURL() + "/slow" }]() -> asio::awaitable<void> {
                co_await raw->send(request);
            },
            [&](std::exception_ptr error) { slowDone.set_value({ std::this_thread::get_id(), error }); });
        ASSERT_TRUE(server.waitForRequests(1));
        asio::co_spawn(
            executor,
            [owner = std::move(session), request = HttpRequest { .url = server.baseURL() + "/fast" },
             &ownerBody]() mutable -> asio::awaitable<void> {
                auto held = std::move(owner);
                const HttpResponse response = co_await held->send(request);
                ownerBody.set_value(response.body);
            },
            [&](std::exception_ptr error) { ownerDone.set_value({ std::this_thread::get_id(), error }); });
    }

    auto owner = ownerDone.get_future();
    ASSERT_EQ(owner.wait_for(5s), std::future_status::ready);
    const Outcome finished = owner.get();
    EXPECT_FALSE(finished.error);
    EXPECT_NE(finished.thread, std::this_thread::get_id()) << "the request must resume on the transfer thread";
    EXPECT_EQ(ownerBody.get_future().get(), "hello");

    auto slow = slowDone.get_future();
    ASSERT_EQ(slow.wait_for(5s), std::future_status::ready) << "the request in flight was never ended";
    const Outcome cancelled = slow.get();
    EXPECT_EQ(cancelled.thread, finished.thread);
    ASSERT_TRUE(cancelled.error);
    EXPECT_THROW(std::rethrow_exception(cancelled.error), Cancelled);
}
