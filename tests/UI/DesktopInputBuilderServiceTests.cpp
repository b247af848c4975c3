/*
 * Runs the desktop input pieces against a private Xvfb server. The fixture keeps its own X
 * connection, through which it plays both the application, by creating and focusing windows, and
 * the keyboard, by faking keys with XTest. What the desktop object reports therefore has to travel
 * through the X server.
 */
#include "UI/App/DesktopInputBuilder.h"

#include "tests/support/RunLoop.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <cstring>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// GIVEN an X session without a window manager and the desktop pieces built on it.
class DesktopInputBuilderTest : public testing::Test {
protected:
    // buildDesktopInput is given no display name, so the environment must describe the private X11
    // session before it is called.
    DesktopInputBuilderTest()
    {
        ::setenv("DISPLAY", server.display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        client = XOpenDisplay(server.display().c_str());
        desktop = buildDesktopInput(
            io.get_executor(), DictationTrigger::custom(KEY_F5),
            { [this](const std::vector<GestureAction>& a) { actions.insert(actions.end(), a.begin(), a.end()); },
              [] { return false; }, [] { return false; }, realSleeper(), [] { return 0.0; } },
            [] { return std::nullopt; });
    }
    ~DesktopInputBuilderTest() override
    {
        // Released first, while the X server and the io context it was built on still exist.
        desktop.reset();
        XCloseDisplay(client);
    }

    //! A mapped, focused window that names itself as an application would.
    Window focusedWindow(const char* wmClass, const char* gtkId)
    {
        const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 100, 100, 0, 0, 0);
        XClassHint hint { const_cast<char*>(wmClass), const_cast<char*>(wmClass) };
        XSetClassHint(client, window, &hint);
        // A null id leaves the property out, which sets up the fallback to the window class. The
        // length excludes the terminating zero.
        if (gtkId) {
            XChangeProperty(client, window, XInternAtom(client, "_GTK_APPLICATION_ID", 0),
                            XInternAtom(client, "UTF8_STRING", 0), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(gtkId), static_cast<int>(std::strlen(gtkId)));
        }
        // The window is mapped before it is focused because XSetInputFocus fails with BadMatch on
        // a window that is not viewable. No window manager is there to give it the focus.
        XMapWindow(client, window);
        XSync(client, 0);
        XSetInputFocus(client, window, RevertToParent, CurrentTime);
        // Waits until the server has handled the focus change, so that a query over another
        // connection sees it.
        XSync(client, 0);
        return window;
    }

    test::XvfbServer server;
    asio::io_context io;
    Display* client = nullptr;
    std::vector<GestureAction> actions;
    std::unique_ptr<DesktopInput> desktop;
};

TEST_F(DesktopInputBuilderTest, TheFocusedApplicationIsItsDesktopIdElseItsClass)
{
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(desktop->canType()) << "Xvfb takes XTest keys";
    EXPECT_TRUE(desktop->canListen()) << "and tells every key through XInput 2";

    focusedWindow("gedit", "org.gnome.gedit");
    auto identity = desktop->focusedApplication();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identifier(), "org.gnome.gedit");
    EXPECT_EQ(identity->wmClass, "gedit");

    // The first window stays mapped, so the new answer must come from the focus and not from an
    // earlier lookup.
    focusedWindow("firefox", nullptr);
    identity = desktop->focusedApplication();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identifier(), "firefox");
}

TEST_F(DesktopInputBuilderTest, TheDictateKeyReachesTheGestures)
{
    ASSERT_TRUE(desktop);
    desktop->hotkey->start();
    // X key codes are the kernel's codes plus 8: KEY_F5 is 63, so key code 71 is pressed.
    XTestFakeKeyEvent(client, KEY_F5 + 8, 1, 0);
    XFlush(client);
    EXPECT_TRUE(test::runUntil(io, [&] { return !actions.empty(); }, 2s));
    XTestFakeKeyEvent(client, KEY_F5 + 8, 0, 0);
    XFlush(client);
    // The io context is not run again after the release, so only the press is expected here.
    EXPECT_EQ(actions, std::vector<GestureAction> { GestureAction::start });
}

} // namespace
} // namespace corvane
