#include "Platform/X11/X11Connection.h"

#include <X11/Xlib.h>

#include "Base/Log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace corvane {

namespace {
const Logger logger(LogCategory::hotkey);

//! The error code caught while `trapErrors` runs on a connection's thread.
thread_local int* trappedError = nullptr;

//! The displays opened here, and the handlers that were installed before ours (the
//! toolkit's), which keep serving every other display.
std::mutex handlerLock;
std::set<Display*> ourDisplays;
XErrorHandler previousError = nullptr;
XIOErrorHandler previousIOError = nullptr;

bool isOurs(Display* display)
{
    std::lock_guard guard(handlerLock);
    return ourDisplays.count(display) > 0;
}

int onError(Display* display, XErrorEvent* error)
{
    if (!trappedError && !isOurs(display) && previousError) {
        return previousError(display, error);
    }
    if (trappedError) {
        if (*trappedError == 0) {
            *trappedError = error->error_code;
        }
        return 0;
    }
    // Windows vanish between a query and its answer all the time; one line, never an exit.
    logger.debug("X error %d for request %d.%d", error->error_code, error->request_code, error->minor_code);
    return 0;
}

int onIOError(Display* display)
{
    if (isOurs(display) || !previousIOError) {
        return 0; // the display's exit handler marks the connection lost
    }
    return previousIOError(display);
}

//! Puts our handlers in front again: a toolkit that came up after us may have replaced them.
void installHandlers()
{
    std::lock_guard guard(handlerLock);
    XErrorHandler error = XSetErrorHandler(&onError);
    if (error != &onError) {
        previousError = error;
    }
    XIOErrorHandler io = XSetIOErrorHandler(&onIOError);
    if (io != &onIOError) {
        previousIOError = io;
    }
}
} // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& display)
{
    installHandlers();
    Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!opened) {
        throw X11Unavailable("cannot open the X display " + (display.empty() ? std::string("$DISPLAY") : display));
    }
    return std::shared_ptr<X11Connection>(new X11Connection(opened));
}

X11Connection::X11Connection(Display* display) : display_(display)
{
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XSetIOErrorExitHandler(display_, &X11Connection::onIOErrorExit, this);
    std::lock_guard guard(handlerLock);
    ourDisplays.insert(display_);
    thread_ = std::thread([this] { run(); });
}

X11Connection::~X11Connection()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    {
        std::lock_guard guard(handlerLock);
        ourDisplays.erase(display_);
    }
    if (!lost_) {
        XCloseDisplay(display_);
    }
    // A lost display is left as it is: Xlib may not be called on it any more.
    ::close(wakeFd_);
}

void X11Connection::post(std::function<void(Display*)> work)
{
    {
        std::lock_guard guard(lock_);
        if (lost_) {
            return;
        }
        posted_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

int X11Connection::addEventHandler(EventHandler handler)
{
    std::lock_guard guard(lock_);
    eventHandlers_[nextId_] = std::move(handler);
    return nextId_++;
}

void X11Connection::removeEventHandler(int id)
{
    std::unique_lock dispatching(dispatchLock_, std::defer_lock);
    if (!onConnectionThread()) {
        dispatching.lock(); // waits for a handler running right now
    }
    std::lock_guard guard(lock_);
    eventHandlers_.erase(id);
}

int X11Connection::addLostHandler(std::function<void()> handler)
{
    std::lock_guard guard(lock_);
    lostHandlers_[nextId_] = std::move(handler);
    return nextId_++;
}

void X11Connection::removeLostHandler(int id)
{
    std::lock_guard guard(lock_);
    lostHandlers_.erase(id);
}

void X11Connection::run()
{
    const int xfd = ConnectionNumber(display_);
    while (!stopping_ && !lost_) {
        runPosted();
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            std::lock_guard dispatching(dispatchLock_);
            std::map<int, EventHandler> handlers;
            {
                std::lock_guard guard(lock_);
                handlers = eventHandlers_;
            }
            for (auto& [id, handler] : handlers) {
                {
                    std::lock_guard guard(lock_);
                    if (!eventHandlers_.count(id)) {
                        continue; // removed by an earlier handler of this event
                    }
                }
                handler(display_, event);
            }
        }
        if (lost_) {
            break;
        }
        XFlush(display_);
        pollfd fds[2] = { { xfd, POLLIN, 0 }, { wakeFd_, POLLIN, 0 } };
        if (::poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            XNoOp(display_);
            XSync(display_, False); // lets Xlib notice the broken connection
        }
    }
    if (lost_) {
        markLost();
    }
}

void X11Connection::runPosted()
{
    std::vector<std::function<void(Display*)>> work;
    {
        std::lock_guard guard(lock_);
        work.swap(posted_);
    }
    for (auto& item : work) {
        if (lost_) {
            break;
        }
        item(display_);
    }
}

void X11Connection::markLost()
{
    std::map<int, std::function<void()>> handlers;
    {
        std::lock_guard guard(lock_);
        posted_.clear(); // their promises break: callers see the connection lost
        handlers.swap(lostHandlers_);
    }
    for (auto& [id, handler] : handlers) {
        handler();
    }
}

int X11Connection::trapErrors(Display* display, const std::function<void()>& requests)
{
    int code = 0;
    int* previous = trappedError;
    trappedError = &code;
    requests();
    XSync(display, False);
    trappedError = previous;
    return code;
}

Atom X11Connection::atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void X11Connection::onIOErrorExit(Display*, void* self)
{
    auto* connection = static_cast<X11Connection*>(self);
    if (!connection->lost_.exchange(true)) {
        logger.error("The connection to the X server was lost");
    }
}

} // namespace corvane
