/*
 * Checks that values yielded to a stream reach a coroutine in order, that cancelling a wait leaves
 * the stream usable, and that an observer hears its own notification until its token is destroyed.
 * The coroutines run on an io_context that advances only while runUntil drives it, so results are
 * read after their condition holds. Tasks and the producer thread capture copies of the stream
 * that share one state, so a value yielded on one copy arrives through another.
 */
#include "Base/AsyncStream.h"
#include "Base/NotificationCenter.h"
#include "Base/Task.h"
#include "tests/support/RunLoop.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace corvane;

TEST(AsyncStream, DeliversValuesFromOtherThreadsInOrderThenEnds)
{
    asio::io_context io;
    AsyncStream<int> stream;
    std::vector<int> received;
    bool ended = false;
    spawnTask(io.get_executor(), [&, stream]() -> asio::awaitable<void> {
        while (auto value = co_await stream.next()) {
            received.push_back(*value);
        }
        ended = true;
    });
    std::thread producer([stream] {
        for (int i = 0; i < 1000; ++i) {
            stream.yield(i);
        }
        stream.finish();
    });
    ASSERT_TRUE(test::runUntil(io, [&] { return ended; }));
    producer.join();
    ASSERT_EQ(received.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(stream.yield(5)) << "a finished stream drops new values";
}

TEST(AsyncStream, CancelledWaitKeepsTheStreamUsable)
{
    asio::io_context io;
    AsyncStream<int> stream;
    std::exception_ptr error;
    bool done = false;
    auto waiter = spawnTask(io.get_executor(), [stream]() -> asio::awaitable<void> { co_await stream.next(); },
                            [&](std::exception_ptr e) {
                                error = e;
                                done = true;
                            });
    // The condition never holds, so this just drives the loop for 10 ms, long enough for the task
    // to be waiting in next() when it is cancelled.
    test::runUntil(io, [] { return false; }, std::chrono::milliseconds(10));
    waiter.cancel();
    ASSERT_TRUE(test::runUntil(io, [&] { return done; }));
    EXPECT_TRUE(isCancellation(error));

    // Nobody is waiting now, so the stream has to keep the 9 for the next reader. If the cancelled
    // wait still took values, the second task would never finish.
    stream.yield(9);
    std::optional<int> next;
    spawnTask(io.get_executor(), [&, stream]() -> asio::awaitable<void> { next = co_await stream.next(); });
    ASSERT_TRUE(test::runUntil(io, [&] { return next.has_value(); }));
    EXPECT_EQ(*next, 9);
}

TEST(NotificationCenter, ObserversHearTheirNameUntilTheTokenGoes)
{
    NotificationCenter center;
    int heard = 0;
    long long meeting = 0;
    {
        auto token = center.observe("Corvane.MeetingStore.didChange", [&](const Notification& n) {
            ++heard;
            if (auto id = n.value<long long>("meetingID")) {
                meeting = *id;
            }
        });
        center.post("Corvane.MeetingStore.didChange", nullptr, { { "meetingID", 12LL } });
        center.post("Corvane.HistoryStore.didChange");
    }
    // The token went with the block above, so this post must change nothing: heard stays 1 and
    // meeting stays 12.
    center.post("Corvane.MeetingStore.didChange", nullptr, { { "meetingID", 13LL } });
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(meeting, 12);
}
