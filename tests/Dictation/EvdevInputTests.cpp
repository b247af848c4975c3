/*
 * Drives the evdev key source and the uinput paste through pipes, so no real keyboard is needed.
 * In the two pipe-fed key tests the read end takes the place of a device: raw records go in at the
 * write end, EvdevKeySource reads them, and HotkeyMonitor reports KeyEvents to a callback that the
 * test collects. Those callbacks arrive while test::runUntil runs the io_context, so results are
 * read after such a wait. The paste test turns the pipe round and reads back what UinputKeyboard
 * wrote.
 */
#include "Dictation/Hotkey/EvdevKeySource.h"
#include "Dictation/Hotkey/HotkeyError.h"
#include "Dictation/Hotkey/HotkeyMonitor.h"
#include "Dictation/Insertion/UinputKeystrokes.h"

#include "Base/ManualClock.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <linux/input.h>

#include <fcntl.h>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using K = KeyEvent::Kind;

// The time is a constant 100 s, with the microseconds left at zero, so tests built on this compare
// kinds and not times.
input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event {};
    event.input_event_sec = 100;
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// splitAt counts bytes, not records, and must not exceed the total size; 0 sends everything in one
// write. A failed ASSERT in here leaves this helper but not the calling test.
void writeAll(int fd, const std::vector<input_event>& events, std::size_t splitAt = 0)
{
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    const std::size_t size = events.size() * sizeof(input_event);
    // A split inside a record shows that partial reads are put together again.
    const std::size_t first = splitAt ? splitAt : size;
    ASSERT_EQ(::write(fd, bytes, first), static_cast<ssize_t>(first));
    if (first < size) {
        ::usleep(20 * 1000);
        ASSERT_EQ(::write(fd, bytes + first, size - first), static_cast<ssize_t>(size - first));
    }
}

TEST(EvdevKeySource, RecordedKernelEventsBecomeTriggerDownAndUp)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    asio::io_context io;
    std::vector<KeyEvent> events;
    HotkeyMonitor monitor(
        io.get_executor(), DictationTrigger::custom(KEY_F5),
        [&](const KeyEvent& event) {
            events.push_back(event);
            return false;
        },
        [](bool) {}, [fd = pipeFds[0]](const DictationTrigger&) { return std::make_unique<EvdevKeySource>(std::vector<int> { fd }); });
    monitor.start();
    ASSERT_TRUE(monitor.isRunning());

    // The first write ends inside the fourth record, the auto-repeat. With the 24-byte input_event
    // of 64-bit Linux that is 3 * 24 + 5 = 77 bytes, so 19 bytes of that record come with the
    // second write.
    writeAll(pipeFds[1],
             { record(EV_MSC, MSC_SCAN, 0x3f), record(EV_KEY, KEY_F5, 1), record(EV_SYN, SYN_REPORT, 0),
               record(EV_KEY, KEY_F5, 2), record(EV_SYN, SYN_REPORT, 0), // auto-repeat
               record(EV_KEY, KEY_A, 1), record(EV_KEY, KEY_A, 0), record(EV_KEY, KEY_ESC, 1),
               record(EV_KEY, KEY_F5, 0), record(EV_SYN, SYN_REPORT, 0) },
             sizeof(input_event) * 3 + 5);
    ASSERT_TRUE(test::runUntil(io, [&] { return events.size() >= 4; }, 2s));
    // The condition is never true, so this runs for the full 50 ms and gives a surplus event time
    // to show up before the comparison.
    test::runUntil(io, [] { return false; }, 50ms);
    std::vector<K> kinds;
    for (const auto& event : events) {
        kinds.push_back(event.kind);
    }
    // Ten records give four events: the scan code, the SYN reports, the repeat (value 2) and the
    // release of A add nothing.
    EXPECT_EQ(kinds, (std::vector<K> { K::triggerDown, K::otherKeyDown, K::escapeDown, K::triggerUp }));

    ::close(pipeFds[1]); // the device goes away: the monitor stops hearing it, without a crash
    EXPECT_TRUE(test::runUntil(io, [&] { return !monitor.isRunning(); }, 2s));
}

TEST(EvdevKeySource, ALostSourceIsStartedAgainAndTheGesturesResynchronised)
{
    asio::io_context io;
    // The wait before a restart runs on this clock, so it ends when the test advances it and not
    // after real seconds.
    ManualClock clock;
    std::vector<int> writeEnds;
    std::vector<bool> reenabled;
    std::vector<K> heard;
    HotkeyMonitor monitor(
        io.get_executor(), DictationTrigger::custom(KEY_F5),
        [&](const KeyEvent& event) {
            heard.push_back(event.kind);
            return false;
        },
        [&](bool down) { reenabled.push_back(down); },
        [&](const DictationTrigger&) {
            // A new pipe is made for each source the monitor asks for, so writeEnds[0] belongs to
            // the lost source and writeEnds[1] to its replacement.
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            writeEnds.push_back(fds[1]);
            return std::make_unique<EvdevKeySource>(std::vector<int> { fds[0] });
        },
        clock.sleeper());
    monitor.start();
    ::close(writeEnds[0]);
    // Both conditions matter: the clock may be moved only once the retry is asleep, or the advance
    // would not count towards that sleep.
    ASSERT_TRUE(test::runUntil(io, [&] { return !monitor.isRunning() && clock.pendingSleeps() > 0; }, 2s));

    clock.advance(2s);
    ASSERT_TRUE(test::runUntil(io, [&] { return monitor.isRunning(); }, 2s));
    // Exactly one call is expected, from the restart; the first start does not report a key state.
    EXPECT_EQ(reenabled, std::vector<bool> { false }) << "the real state of the key goes to the gestures";
    // A press through the second pipe proves that the new source is being read, not just that the
    // monitor calls itself running.
    writeAll(writeEnds[1], { record(EV_KEY, KEY_F5, 1) });
    EXPECT_TRUE(test::runUntil(io, [&] { return heard == std::vector<K> { K::triggerDown }; }, 2s));
    ::close(writeEnds[1]);
}

TEST(EvdevKeySource, NoReadableDeviceIsTapUnavailable)
{
    if (EvdevKeySource::isAvailable()) {
        GTEST_SKIP() << "this user may read an input device here";
    }
    asio::io_context io;
    HotkeyMonitor monitor(
        io.get_executor(), DictationTrigger::fn(), [](const KeyEvent&) { return false; }, [](bool) {},
        [](const DictationTrigger&) { return std::make_unique<EvdevKeySource>(); });
    // The failure reaches the caller of start() as an exception, and the monitor must not count as
    // running afterwards.
    EXPECT_THROW(monitor.start(), HotkeyTapUnavailable);
    EXPECT_FALSE(monitor.isRunning());
}

TEST(UinputKeystrokes, PasteWritesCtrlVAsTheKernelExpects)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    UinputKeystrokes keys(std::make_unique<UinputKeyboard>(pipeFds[1]));
    ASSERT_TRUE(keys.sendPaste());

    // There is room for 16 records, twice the 8 expected, so extra ones would show as a wrong
    // count.
    std::vector<input_event> written(16);
    const ssize_t got = ::read(pipeFds[0], written.data(), written.size() * sizeof(input_event));
    ASSERT_GT(got, 0);
    written.resize(static_cast<std::size_t>(got) / sizeof(input_event));
    struct Expected {
        std::uint16_t type, code;
        std::int32_t value;
    };
    // Ctrl goes down before V and comes up after it, so V is pressed while Ctrl is held. Each
    // change of a key has its own SYN_REPORT, which closes the group of events for the reader.
    const std::vector<Expected> expected {
        { EV_KEY, KEY_LEFTCTRL, 1 }, { EV_SYN, SYN_REPORT, 0 }, { EV_KEY, KEY_V, 1 }, { EV_SYN, SYN_REPORT, 0 },
        { EV_KEY, KEY_V, 0 },        { EV_SYN, SYN_REPORT, 0 }, { EV_KEY, KEY_LEFTCTRL, 0 }, { EV_SYN, SYN_REPORT, 0 },
    };
    // This has to be an ASSERT, because the loop below indexes written by the length of expected.
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].type, expected[i].type) << i;
        EXPECT_EQ(written[i].code, expected[i].code) << i;
        EXPECT_EQ(written[i].value, expected[i].value) << i;
    }
    ::close(pipeFds[0]);
}

} // namespace
} // namespace corvane
