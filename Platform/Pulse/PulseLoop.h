#pragma once

#include "Platform/Pulse/PulseInfo.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <exception>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace corvane {

//! The threaded main loop and the current context behind a `PulseConnection`. Shared with
//! the record streams it made, so a stream can always take the loop's lock to close itself.
//! Every libpulse call outside the loop's thread runs under `Lock`.
struct PulseLoop {
    PulseLoop(std::string server, std::string clientName);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    //! Holds the loop's lock unless the caller already runs on the loop's thread.
    class Lock {
    public:
        explicit Lock(PulseLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseLoop& loop_;
        bool held_;
    };

    //! True on the loop's own thread, where blocking queries would deadlock.
    bool inLoopThread() const;
    //! Under the lock: a ready context, connecting a new one when the last one died.
    //! Waits at most `connectTimeout`.
    bool ensureConnected();
    //! Under the lock: waits (releasing the lock) until `done` holds, the context dies or
    //! `timeout` passes; true when `done` holds.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    //! Under the lock: waits for an operation to finish; false when it did not.
    bool await(pa_operation* operation, std::chrono::milliseconds timeout);
    bool contextReady() const;
    //! Under the lock: disconnects and releases the context, with no more callbacks.
    void dropContext();

    //! Calls every subscriber; on the loop's thread. A subscriber's exception stays here.
    void publish(const PulseEvent& event) noexcept;
    //! Logs the first failure of each subscriber.
    void handlerFailed(std::uint64_t token, std::exception_ptr error) noexcept;

    std::string server;
    std::string clientName;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    bool started = false;

    std::mutex handlersLock;
    std::map<std::uint64_t, std::function<void(const PulseEvent&)>> handlers;
    std::uint64_t nextHandler = 1;
    std::set<std::uint64_t> failedHandlers; //!< guarded by handlersLock

    static constexpr std::chrono::milliseconds connectTimeout { 3000 };
    static constexpr std::chrono::milliseconds queryTimeout { 3000 };
};

} // namespace corvane
