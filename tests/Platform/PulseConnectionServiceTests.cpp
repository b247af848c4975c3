#include "Platform/Pulse/PulseConnection.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PulseServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

TEST(PulseConnection, ReportsADeadServerWithoutHangingAndReconnectsOnDemand)
{
    PulseServer server;
    PulseConnection connection(server.address());
    std::atomic<int> disconnects { 0 };
    std::atomic<int> ended { 0 };
    connection.subscribe([&](const PulseEvent& event) {
        disconnects += event.kind == PulseEvent::Kind::disconnected;
    });
    auto stream = connection.record({ "mic" }, [](auto...) {}, [&] { ended += 1; });
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->spec(), (PulseSampleSpec { 48000, 1 }));

    // WHEN the server dies THEN subscribers and the stream hear of it once
    server.kill();
    ASSERT_TRUE(Subprocess::waitUntil([&] { return disconnects > 0 && ended > 0; }, 3s));
    EXPECT_FALSE(connection.isConnected());

    // AND queries answer at once with nothing
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection.sources().empty());
    EXPECT_EQ(connection.serverInfo(), std::nullopt);
    EXPECT_FALSE(connection.record({ "mic" }, [](auto...) {}, [] {}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    stream->close();

    // WHEN a server comes back THEN the next query reaches it
    server.restart();
    ASSERT_TRUE(connection.serverInfo());
    EXPECT_EQ(connection.serverInfo()->defaultSource, "mic");
    EXPECT_EQ(disconnects, 1);
}

TEST(PulseConnection, AStreamOnAMissingSourceIsNotOpened)
{
    PulseServer server;
    PulseConnection connection(server.address());
    EXPECT_FALSE(connection.record({ "nowhere" }, [](auto...) {}, [] {}));
    EXPECT_TRUE(connection.record({ "speakers.monitor" }, [](auto...) {}, [] {}));
}

// The handlers run inside libpulse's loop: an exception there must end only its own stream
// (as a dead source would) or miss one event, never unwind into the C library.
TEST(PulseConnection, AThrowingHandlerEndsItsStreamAndAThrowingSubscriberMissesOnlyItsEvent)
{
    LogRecorder log;
    PulseServer server;
    PulseConnection connection(server.address());
    std::atomic<int> heardByOthers { 0 };
    connection.subscribe([](const PulseEvent&) { throw std::runtime_error("subscriber broke"); });
    connection.subscribe([&](const PulseEvent& event) { heardByOthers += event.kind == PulseEvent::Kind::sinkAdded; });
    std::atomic<int> blocks { 0 };
    std::atomic<int> ended { 0 };
    auto stream = connection.record(
        { "mic" },
        [&](auto...) {
            ++blocks;
            throw std::runtime_error("consumer broke");
        },
        [&] { ++ended; });
    ASSERT_TRUE(stream);

    // Less than the pipe holds: once the stream is gone the idle source stops reading it.
    server.write("mic", sine(440, 0.1, 48000));
    ASSERT_TRUE(Subprocess::waitUntil([&] { return ended.load() > 0; }, 5s)) << "the stream did not end";
    EXPECT_EQ(blocks.load(), 1) << "no block after the failure";
    EXPECT_EQ(log.count("consumer broke"), 1u);

    server.addNullSink("second");
    server.addNullSink("third");
    ASSERT_TRUE(Subprocess::waitUntil([&] { return heardByOthers.load() >= 2; }, 5s));
    EXPECT_EQ(log.count("subscriber broke"), 1u) << "logged once, not at every event";
    EXPECT_TRUE(connection.isConnected());
    stream->close();
    EXPECT_EQ(ended.load(), 1);
}
