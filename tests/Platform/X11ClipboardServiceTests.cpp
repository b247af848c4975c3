/*
 * Checks X11Clipboard against a private Xvfb server, from the side of the other clients that talk
 * to it. One such client is a small clipboard manager on its own thread and connection, which
 * copies the text and takes the clipboard over when asked to save it. Another sends a raw MULTIPLE
 * request and reads the answer from its window's properties. Both go through the usual selection
 * exchange: a request names a property, the owner fills it, and a SelectionNotify event says that
 * it is ready.
 */
#include "Platform/X11/X11Clipboard.h"

#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <string>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A clipboard manager as desktops run one: on SAVE_TARGETS it reads the text from the
// owner, takes the clipboard over and answers.
class TestClipboardManager {
public:
    explicit TestClipboardManager(const std::string& display) : display_(XOpenDisplay(display.c_str()))
    {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
        // Waits until the server has handled the ownership request, so a clipboard on another
        // connection finds the manager as soon as this constructor returns.
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~TestClipboardManager()
    {
        // The thread looks at the flag at least about every 20 ms while it waits. It must be
        // joined before the display it uses is closed.
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

    std::string kept() const
    {
        std::lock_guard guard(lock_);
        return kept_;
    }
    bool ownsClipboard()
    {
        // Gives the answer stored by the thread instead of asking the server, which keeps this
        // display connection to the manager's thread.
        std::lock_guard guard(lock_);
        return owns_;
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // Gives the first event of the wanted type and drops the others that come before it. False
    // means that 3 seconds passed or that the manager is stopping.
    bool next(XEvent& event, int type)
    {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            // Xlib may already hold events in its own queue, where poll on the socket would not
            // see them, so the queue is emptied first.
            while (XPending(display_)) {
                XNextEvent(display_, &event);
                if (event.type == type) {
                    return true;
                }
            }
            pollfd fd { ConnectionNumber(display_), POLLIN, 0 };
            ::poll(&fd, 1, 20);
        }
        return false;
    }

    void run()
    {
        XEvent event;
        while (!stop_) {
            if (!next(event, SelectionRequest)) {
                continue;
            }
            const XSelectionRequestEvent request = event.xselectionrequest;
            if (request.target != atom("SAVE_TARGETS")) {
                continue;
            }
            // Asks the present owner to write its text into the KEPT property of our window. This
            // has to come before the takeover below, after which the request would come back to
            // us.
            XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), atom("KEPT"), window_, CurrentTime);
            XFlush(display_);
            // A property of 0 in the answer means that the owner could not convert the text.
            if (next(event, SelectionNotify) && event.xselection.property != 0) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                // The length counts 32-bit units, so up to 4 MiB are read, and True deletes the
                // property once it has been read to its end. For text in format 8 the count is in
                // bytes.
                XGetWindowProperty(display_, window_, atom("KEPT"), 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                std::lock_guard guard(lock_);
                kept_.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
            XSetSelectionOwner(display_, atom("CLIPBOARD"), window_, CurrentTime);
            {
                std::lock_guard guard(lock_);
                owns_ = XGetSelectionOwner(display_, atom("CLIPBOARD")) == window_;
            }
            // The reply repeats the fields of the request, and a property other than 0 reports
            // success. It is sent last, so whoever waits for it finds the text and the ownership
            // already recorded.
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.property = request.property;
            reply.xselection.time = request.time;
            XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
            XFlush(display_);
        }
    }

    Display* display_;
    Window window_;
    std::atomic<bool> stop_ { false };
    mutable std::mutex lock_;
    std::string kept_;
    bool owns_ = false;
    std::thread thread_;
};

TEST(X11ClipboardService, OurContentGoesToTheClipboardManagerBeforeWeGo)
{
    test::XvfbServer server;
    auto connection = X11Connection::open(server.display());
    TestClipboardManager manager(server.display());
    {
        // Nothing here calls handOver: leaving the block destroys the clipboard, and that must
        // complete the handover, as the checks below do not wait.
        X11Clipboard clipboard(connection);
        ASSERT_NE(clipboard.own(X11Clipboard::textContent("what the user had copied", false)), 0u);
    }
    EXPECT_EQ(manager.kept(), "what the user had copied");
    EXPECT_TRUE(manager.ownsClipboard());
}

TEST(X11ClipboardService, WithoutAManagerTheHandOverSaysSo)
{
    test::XvfbServer server;
    auto connection = X11Connection::open(server.display());
    X11Clipboard clipboard(connection);
    // Owning nothing counts as success. Once there is text and no client owns CLIPBOARD_MANAGER,
    // the same call has to give false.
    EXPECT_TRUE(clipboard.handOver()) << "nothing of ours to keep yet";
    clipboard.own(X11Clipboard::textContent("gone with us", false));
    EXPECT_FALSE(clipboard.handOver());
}

TEST(X11ClipboardService, AMultipleRequestGetsEachFormatItCanAndNoneForTheRest)
{
    test::XvfbServer server;
    auto connection = X11Connection::open(server.display());
    X11Clipboard clipboard(connection);
    ASSERT_NE(clipboard.own(X11Clipboard::textContent("several at once", false)), 0u);

    Display* client = XOpenDisplay(server.display().c_str());
    auto atom = [&](const char* name) { return XInternAtom(client, name, False); };
    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 1, 1, 0, 0, 0);
    // MULTIPLE takes pairs of a target and the property for its result: the text goes to P1, a
    // picture would go to P2.
    Atom pairs[] = { atom("UTF8_STRING"), atom("P1"), atom("image/png"), atom("P2") };
    // Format 32 data is passed to Xlib as an array of long, which is the size of an Atom, so 4
    // counts atoms and not bytes.
    XChangeProperty(client, window, atom("PAIRS"), atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs), 4);
    // PAIRS is both input and output: the owner reads the pairs from it and marks there the ones
    // it could not convert.
    XConvertSelection(client, atom("CLIPBOARD"), atom("MULTIPLE"), atom("PAIRS"), window, CurrentTime);
    XFlush(client);
    XEvent event;
    do {
        XNextEvent(client, &event);
    } while (event.type != SelectionNotify);
    ASSERT_EQ(event.xselection.property, atom("PAIRS"));

    // Fills the words when format 32 is both wanted and found, otherwise the bytes, and leaves the
    // other half of the pair empty. The property is not deleted, so it can be read again.
    auto read = [&](Atom property, int wantFormat) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(client, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data);
        std::vector<unsigned long> words;
        std::string bytes;
        if (data && format == wantFormat && format == 32) {
            words.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        } else if (data) {
            bytes.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) {
            XFree(data);
        }
        return std::make_pair(words, bytes);
    };
    // Index 0 is the first target and index 2 the second. The refused image/png has become 0 while
    // the text target stands unchanged.
    const auto answered = read(atom("PAIRS"), 32).first;
    ASSERT_EQ(answered.size(), 4u);
    EXPECT_EQ(answered[0], atom("UTF8_STRING"));
    EXPECT_EQ(answered[2], 0u) << "no picture on this clipboard";
    EXPECT_EQ(read(atom("P1"), 8).second, "several at once");
    XCloseDisplay(client);
}

} // namespace
} // namespace corvane
