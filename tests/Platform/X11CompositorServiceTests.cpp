#include "Platform/X11/X11Compositor.h"

#include "tests/support/Subprocess.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's macros would otherwise clash with the names below.
#undef None
#undef Bool
#undef Status

namespace corvane {
namespace {

using namespace std::chrono_literals;

// GIVEN a bare X server, then a client that acts as a compositing window manager
// WHEN the compositor is asked what it offers and a window asks for blur behind a region
// THEN it answers from the server's selections and properties, and the region lands on the
//      window as the property the compositor reads.
TEST(X11Compositor, AnswersFromTheServerAndSetsTheBlurRegion)
{
    test::XvfbServer server;
    X11Compositor compositor(X11Connection::open(server.display()));
    EXPECT_FALSE(compositor.compositorRunning()) << "no compositor on a bare server";
    EXPECT_FALSE(compositor.blurBehindSupported());

    Display* manager = XOpenDisplay(server.display().c_str());
    ASSERT_NE(manager, nullptr);
    const Window root = DefaultRootWindow(manager);
    const Window owner = XCreateSimpleWindow(manager, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", 0), owner, CurrentTime);
    Atom supported[] = { XInternAtom(manager, "_NET_WM_NAME", 0),
                         XInternAtom(manager, "_KDE_NET_WM_BLUR_BEHIND_REGION", 0) };
    XChangeProperty(manager, root, XInternAtom(manager, "_NET_SUPPORTED", 0), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 2);
    const Window pill = XCreateSimpleWindow(manager, root, 0, 0, 100, 40, 0, 0, 0);
    XSync(manager, 0);

    EXPECT_TRUE(compositor.compositorRunning());
    EXPECT_TRUE(compositor.blurBehindSupported());

    const Atom property = XInternAtom(manager, "_KDE_NET_WM_BLUR_BEHIND_REGION", 0);
    const auto region = [&] {
        std::vector<unsigned long> values;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(manager, pill, property, 0, 64, 0, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data) {
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            values.assign(v, v + count);
            XFree(data);
        }
        return values;
    };
    compositor.setBlurBehind(pill, { { 0, 0, 100, 30 }, { 4, 30, 92, 10 } });
    ASSERT_TRUE(test::Subprocess::waitUntil([&] { return !region().empty(); }, 5s));
    EXPECT_EQ(region(), (std::vector<unsigned long> { 0, 0, 100, 30, 4, 30, 92, 10 }));
    compositor.setBlurBehind(pill, {});
    EXPECT_TRUE(test::Subprocess::waitUntil([&] { return region().empty(); }, 5s)) << "an empty region withdraws it";
    XCloseDisplay(manager);
    EXPECT_FALSE(compositor.compositorRunning()) << "the selection went with its owner";
}

} // namespace
} // namespace corvane
