#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <asio/io_context.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Xlib's macros would otherwise clash with GoogleTest's names.
#undef None
#undef Bool
#undef Status

namespace corvane::test {

//! A line edit that also remembers every key it was sent.
class KeyRecordingLineEdit final : public QLineEdit {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        keys.push_back(event->key());
        QLineEdit::keyPressEvent(event);
    }
};

//! A private X server with a Qt application on it, a focused test window, and a second
//! client that sends keys through XTest the way a keyboard would.
class X11TestSession {
public:
    X11TestSession()
    {
        ::setenv("DISPLAY", server.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app = std::make_unique<QApplication>(argc, argv);
        window = std::make_unique<KeyRecordingLineEdit>();
        window->setWindowTitle("Corvane key test");
        window->resize(400, 60);
        window->show();
        focusWindow("Corvane key test");
        sender = XOpenDisplay(server.display().c_str());
    }
    ~X11TestSession()
    {
        if (sender) {
            XCloseDisplay(sender);
        }
        window.reset();
        app.reset();
    }

    //! Runs the Qt loop and `io` on this thread until `done` holds or `limit` passes.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.poll();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    //! Gives `title` the keyboard focus, the way a window manager would.
    void focusWindow(const std::string& title)
    {
        bool focused = false;
        std::thread focuser([&] {
            Subprocess::run({ "xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync" },
                            { { "DISPLAY", server.display() } });
            focused = true;
        });
        pump([&] { return focused; }, std::chrono::seconds(10));
        focuser.join();
        pump([] { return false; }, std::chrono::milliseconds(100));
    }

    //! Presses or releases the key with this evdev code.
    void key(int evdevCode, bool down)
    {
        XTestFakeKeyEvent(sender, static_cast<unsigned>(evdevCode + 8), down ? 1 : 0, 0);
        XFlush(sender);
    }

    XvfbServer server;
    asio::io_context io;
    int argc = 1;
    char name[8] = "tests";
    char* argv[2] = { name, nullptr };
    std::unique_ptr<QApplication> app;
    std::unique_ptr<KeyRecordingLineEdit> window;
    Display* sender = nullptr;
};

} // namespace corvane::test
