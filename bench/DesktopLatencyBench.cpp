// Desktop latencies under a private X server (Xvfb), each beside a bare reference in the
// same run:
//  1. Key-down to the gesture driver's `start`: an XTest press of the dictate key until the
//     hotkey monitor and the gesture driver deliver `start` on the main loop, beside a bare
//     Xlib client that only selects raw key events on the root window.
//  2. Text ready to text visible: `TextInserter::insert` of a sentence until a Qt line edit
//     shows it (clipboard, Ctrl+V, the window's clipboard read), beside XTest typing the
//     same sentence key by key.
#include "Base/Task.h"
#include "Dictation/Gestures/GestureDriver.h"
#include "Dictation/Hotkey/HotkeyMonitor.h"
#include "Dictation/Hotkey/X11KeySource.h"
#include "Dictation/Insertion/TextInserter.h"
#include "Dictation/Insertion/X11Keystrokes.h"
#include "Dictation/Insertion/X11Pasteboard.h"

#include <QApplication>
#include <QLineEdit>

#include <asio/io_context.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <linux/input-event-codes.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using Steady = std::chrono::steady_clock;
extern char** environ;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. It needs at least one value; an even
// count gives the upper middle one, so 30 samples give the 16th smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Owns the server process: the constructor returns once the display's socket exists or the wait of
// about 4 s runs out. `main` declares it first, so it outlives the QApplication and the X
// connections made after it.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb()
    {
        // Taken from the process id, so that benches running side by side seldom meet on a
        // display: process 12345 gets :3345.
        const int number = 3000 + getpid() % 1000;
        display = ":" + std::to_string(number);
        std::vector<std::string> args { "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" };
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, which must stay unchanged until the spawn
        // has returned.
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ);
        for (int i = 0; i < 200 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Xvfb()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Drives Asio and Qt in turn on this one thread. It returns the same way whether `done` held or
// the limit passed, so a caller that cares must check. With a `done` that is always false it is a
// plain wait that keeps events flowing.
void pump(asio::io_context& io, const std::function<bool()>& done,
          std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = Steady::now() + limit;
    while (!done() && Steady::now() < deadline) {
        // A poll that runs out of work stops the context, and a stopped context runs nothing until
        // it is restarted.
        io.restart();
        io.poll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

void key(Display* sender, int code, bool down)
{
    // X keycodes are the kernel's key codes plus 8: KEY_F5 is 63 and goes out as 71. The flush is
    // needed because Xlib would otherwise hold the request in its buffer.
    XTestFakeKeyEvent(sender, static_cast<unsigned>(code + 8), down, 0);
    XFlush(sender);
}

//! The floor: a client that does nothing but wait for the raw press.
double bareRawEventLatency(const std::string& display, Display* sender)
{
    Display* listener = XOpenDisplay(display.c_str());
    int opcode = 0, event = 0, error = 0;
    XQueryExtension(listener, "XInputExtension", &opcode, &event, &error);
    int major = 2, minor = 2;
    XIQueryVersion(listener, &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask { XIAllMasterDevices, sizeof bits, bits };
    XISetMask(bits, XI_RawKeyPress);
    XISelectEvents(listener, DefaultRootWindow(listener), &mask, 1);
    // The server must have taken the selection before the first press, which comes over another
    // connection; a press that overtook it would leave XNextEvent waiting for good.
    XSync(listener, False);
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i) {
        const auto start = Steady::now();
        key(sender, KEY_F5, true);
        XEvent e;
        // Only raw presses are selected, so the release below cannot end the next round's wait.
        do {
            XNextEvent(listener, &e);
        } while (e.type != GenericEvent);
        samples.push_back(ms(Steady::now() - start));
        key(sender, KEY_F5, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(listener);
    return median(samples);
}

// Sends the same press through the full monitor and driver. The callback notes the time while
// `pump` runs the context on this thread, and `started` is emptied before each press.
double monitorLatency(const std::string& display, Display* sender, asio::io_context& io)
{
    auto connection = X11Connection::open(display);
    std::optional<Steady::time_point> started;
    GestureDriver driver(io.get_executor(),
                         { [&](const std::vector<GestureAction>& actions) {
                              if (actions.front() == GestureAction::start) {
                                  started = Steady::now();
                              }
                          },
                           [] { return false; }, [] { return false; }, realSleeper(),
                           [] { return std::chrono::duration<double>(ContinuousClock::now().time_since_epoch()).count(); } });
    // Declared after the driver and so destroyed before it, since its callbacks refer to the
    // driver.
    HotkeyMonitor monitor(
        io.get_executor(), DictationTrigger::custom(KEY_F5), [&](const KeyEvent& e) { return driver.handle(e); },
        [&](bool down) { driver.sync(std::nullopt, down); },
        [&](const DictationTrigger&) { return std::make_unique<X11KeySource>(connection); });
    monitor.start();
    std::vector<double> samples;
    for (int i = 0; i < 30; ++i) {
        started.reset();
        const auto start = Steady::now();
        key(sender, KEY_F5, true);
        pump(io, [&] { return started.has_value(); });
        if (started) {
            samples.push_back(ms(*started - start));
        }
        pump(io, [] { return false; }, std::chrono::milliseconds(350)); // a hold, not a tap
        key(sender, KEY_F5, false);
        pump(io, [] { return false; }, std::chrono::milliseconds(30));
        driver.reset();
    }
    return median(samples);
}

// xdotool waits for the window to appear and take focus, which needs this process to handle its Qt
// events. The command therefore runs on a thread of its own while the caller keeps processing
// them.
void focus(const std::string& display, const char* title)
{
    const std::string command = "DISPLAY=" + display + " xdotool search --sync --name '" + title + "' windowfocus --sync";
    std::atomic<bool> done { false };
    std::thread t([&] {
        [[maybe_unused]] int rc = std::system(command.c_str());
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    t.join();
}

} // namespace

int main()
{
    Xvfb server;
    // Both variables must be set before the QApplication is made, which reads them to choose its
    // platform and display.
    setenv("DISPLAY", server.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "bench";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    QLineEdit window;
    window.setWindowTitle("Latency bench");
    window.show();
    focus(server.display, "Latency bench");
    Display* sender = XOpenDisplay(server.display.c_str());
    asio::io_context io;

    const double bare = bareRawEventLatency(server.display, sender);
    const double ours = monitorLatency(server.display, sender, io);
    std::printf("key-down to gesture start: %.3f ms (bare raw-event client %.3f ms, ratio %.2f)\n", ours, bare,
                ours / bare);

    const std::string sentence = "the quick brown fox jumps over the lazy dog";
    auto connection = X11Connection::open(server.display);
    X11Pasteboard pasteboard(connection);
    X11Keystrokes keys(connection);
    NoSecureInput secure;
    TextInserter inserter(pasteboard, keys, secure, std::chrono::milliseconds(250));
    std::vector<double> pasted;
    for (int i = 0; i < 15; ++i) {
        window.clear();
        pump(io, [] { return false; }, std::chrono::milliseconds(30));
        const auto start = Steady::now();
        std::optional<InsertOutcome> outcome;
        // The coroutine refers to locals of this round, so the round waits for `outcome` below
        // before they go. That second wait is not in the sample, which ends when the line edit
        // shows the sentence.
        spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> {
            outcome = co_await inserter.insert(sentence, false, true, 2);
        });
        pump(io, [&] { return window.text().toStdString() == sentence; });
        pasted.push_back(ms(Steady::now() - start));
        pump(io, [&] { return outcome.has_value(); });
    }
    std::vector<double> typed;
    for (int i = 0; i < 15; ++i) {
        window.clear();
        pump(io, [] { return false; }, std::chrono::milliseconds(30));
        const auto start = Steady::now();
        for (char c : sentence) {
            // The name of a letter's keysym is the letter itself, but a space must be asked for as
            // `space`. Lower-case text needs no Shift.
            const KeyCode code = XKeysymToKeycode(sender, c == ' ' ? XStringToKeysym("space") : XStringToKeysym(std::string(1, c).c_str()));
            XTestFakeKeyEvent(sender, code, True, 0);
            XTestFakeKeyEvent(sender, code, False, 0);
        }
        // Sends the presses still in Xlib's buffer at once, so no pause between keys is counted.
        XFlush(sender);
        pump(io, [&] { return window.text().toStdString() == sentence; });
        typed.push_back(ms(Steady::now() - start));
    }
    const double p = median(pasted);
    const double t = median(typed);
    std::printf("text ready to visible (%zu chars): paste %.3f ms (XTest typing key by key %.3f ms, ratio %.2f)\n",
                sentence.size(), p, t, p / t);
    XCloseDisplay(sender);
    return 0;
}
