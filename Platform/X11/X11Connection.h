#pragma once

#include "Base/Error.h"

#include "Platform/X11/X11Types.h"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

//! No X server could be reached (no DISPLAY, refused, or the server went away).
class X11Unavailable : public Error {
public:
    using Error::Error;
};

//! The one Xlib connection of the process, driven by a thread of its own: every Xlib call
//! runs there, through `post` or `call`, and every event is handed to the handlers there.
//! A server that dies marks the connection lost instead of ending the process.
class X11Connection {
public:
    //! Opens `display` (empty: $DISPLAY) and starts the thread; throws `X11Unavailable`.
    static std::shared_ptr<X11Connection> open(const std::string& display = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    using EventHandler = std::function<void(Display*, XEvent&)>;

    //! Runs `work` on the connection's thread; dropped once the connection is lost.
    void post(std::function<void(Display*)> work);

    //! Runs `work` on the connection's thread and waits for its result. Throws
    //! `X11Unavailable` when the connection is (or gets) lost. Never call it from that thread.
    template <class F>
    auto call(F work) -> decltype(work(static_cast<Display*>(nullptr)))
    {
        using T = decltype(work(static_cast<Display*>(nullptr)));
        auto promise = std::make_shared<std::promise<T>>();
        auto result = promise->get_future();
        if (lost_) {
            throw X11Unavailable("the connection to the X server was lost");
        }
        // Only the posted work keeps the promise: dropped work breaks it, and the wait ends.
        post([promise = std::move(promise), work = std::move(work)](Display* display) mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work(display);
                    promise->set_value();
                } else {
                    promise->set_value(work(display));
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            throw X11Unavailable("the X server did not answer");
        }
        try {
            return result.get();
        } catch (const std::future_error&) {
            throw X11Unavailable("the connection to the X server was lost");
        }
    }

    //! Adds a handler for every event; returns its id. Handlers run on the connection's thread.
    int addEventHandler(EventHandler handler);
    //! Once it returns, the handler neither runs nor will run.
    void removeEventHandler(int id);
    //! Adds a closure called once, on the connection's thread, when the server connection breaks.
    int addLostHandler(std::function<void()> handler);
    void removeLostHandler(int id);

    bool isLost() const { return lost_.load(); }
    bool onConnectionThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    //! On the connection's thread: runs `requests`, waits for the server to process them and
    //! returns the first X error code they caused (0 for none) instead of the default report.
    static int trapErrors(Display* display, const std::function<void()>& requests);

    //! An atom by name, created when missing (connection thread).
    static Atom atom(Display* display, const char* name);

private:
    explicit X11Connection(Display* display);
    void run();
    void runPosted();
    void markLost();
    static void onIOErrorExit(Display* display, void* self);

    Display* display_;
    int wakeFd_ = -1;
    std::atomic<bool> lost_ { false };
    std::atomic<bool> stopping_ { false };

    std::mutex lock_;
    std::vector<std::function<void(Display*)>> posted_;
    std::map<int, EventHandler> eventHandlers_;
    //! Held while handlers run, so that a removed handler is not running any more.
    std::mutex dispatchLock_;
    std::map<int, std::function<void()>> lostHandlers_;
    int nextId_ = 1;
    std::thread thread_;
};

} // namespace corvane
