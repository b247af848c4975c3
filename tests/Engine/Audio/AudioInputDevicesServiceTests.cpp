#include "Engine/Audio/AudioAccess.h"
#include "Engine/Audio/AudioInputDevices.h"
#include "Engine/Audio/MicUsers.h"
#include "Platform/Pulse/PulseConnection.h"
#include "tests/support/PulseServer.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> uids(const std::vector<AudioInputDevice>& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices) {
        names.push_back(device.uid);
    }
    return names;
}

} // namespace

TEST(AudioInputDevices, ListsSourcesWithoutMonitorsAndFollowsTheDefault)
{
    PulseServer server;
    AudioInputDevices devices(std::make_shared<PulseConnection>(server.address()));

    // GIVEN the server's sources: the speakers' monitor, "mic" and "headset"
    // THEN the list leaves the monitor out and keeps the human names
    const auto listed = devices.list();
    EXPECT_EQ(uids(listed), (std::vector<std::string> { "mic", "headset" }));
    EXPECT_EQ(listed.front().name, "Microphone");
    EXPECT_EQ(devices.defaultUID(), "mic");

    // WHEN the default input changes THEN it is followed
    server.setDefaultSource("headset");
    EXPECT_EQ(devices.defaultUID(), "headset");
    // AND a monitor made the default is no input
    server.setDefaultSource("speakers.monitor");
    EXPECT_EQ(devices.defaultUID(), std::nullopt);

    // AND the bus tag tells a Bluetooth source
    EXPECT_TRUE(AudioInputDevices::isBluetooth(*devices.source("headset")));
    EXPECT_FALSE(AudioInputDevices::isBluetooth(*devices.source("mic")));
}

TEST(AudioInputDevices, AddingOrRemovingASourceRaisesTheChange)
{
    PulseServer server;
    AudioInputDevices devices(std::make_shared<PulseConnection>(server.address()));
    asio::io_context main;
    std::atomic<int> changes { 0 };
    devices.observe(main.get_executor(), [&] { changes += 1; });

    auto waitForChange = [&] {
        const int before = changes;
        return Subprocess::waitUntil([&] {
            main.restart();
            main.poll();
            return changes > before;
        }, 3s);
    };
    const auto module = server.addPipeSource("usb", 44100, 2, "device.description=USB");
    ASSERT_TRUE(waitForChange());
    EXPECT_EQ(uids(devices.list()), (std::vector<std::string> { "mic", "headset", "usb" }));

    server.unloadModule(module);
    ASSERT_TRUE(waitForChange());
    EXPECT_EQ(uids(devices.list()), (std::vector<std::string> { "mic", "headset" }));
}

TEST(AudioInputDevices, AnUnreachableServerReadsAsNoDevices)
{
    AudioInputDevices devices(std::make_shared<PulseConnection>("unix:/nonexistent/native"));
    EXPECT_TRUE(devices.list().empty());
    EXPECT_EQ(devices.defaultUID(), std::nullopt);
}

TEST(MicUsers, NamesOtherRecordingProcessesButNotOurOwn)
{
    PulseServer server;
    auto connection = std::make_shared<PulseConnection>(server.address());
    MicUsers users(connection);

    // GIVEN our own stream on the mic and a parecord child on it
    auto own = connection->record({ "mic" }, [](auto...) {}, [] {});
    ASSERT_TRUE(own);
    Subprocess child({ { "parecord", "-d", "mic", "--raw", "/dev/null" }, server.environment(), {}, {} });
    // AND a stream on a monitor, which is not microphone use
    Subprocess monitor({ { "parecord", "-d", "speakers.monitor", "--raw", "/dev/null" }, server.environment(), {}, {} });

    std::vector<MicUsers::User> found;
    ASSERT_TRUE(Subprocess::waitUntil([&] {
        found = users.users(getpid());
        return !found.empty();
    }, 3s));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found.front().pid, child.pid());
    EXPECT_FALSE(found.front().binary.empty());
    EXPECT_EQ(users.others(getpid()), std::set<std::string> { found.front().binary });

    // WHEN the child ends THEN nobody else is recording
    child.stop();
    EXPECT_TRUE(Subprocess::waitUntil([&] { return users.users(getpid()).empty(); }, 3s));
}

TEST(AudioAccess, AnswersWhetherTheServerLetsUsRecord)
{
    PulseServer server;
    PulseConnection connection(server.address());
    EXPECT_TRUE(AudioAccess::microphone(connection));
    EXPECT_TRUE(AudioAccess::systemAudio(connection));

    // An output that names no existing sink cannot be recorded.
    server.setDefaultSink("speakers");
    server.pactl({ "unload-module", "module-null-sink" });
    EXPECT_FALSE(AudioAccess::systemAudio(connection));

    server.kill();
    EXPECT_FALSE(AudioAccess::microphone(connection));
    EXPECT_FALSE(AudioAccess::systemAudio(connection));
}
