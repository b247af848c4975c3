#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvane {

//! System sleep as the login manager (logind) announces it. While the machine is awake the
//! watcher holds a "delay" sleep lock, so that when sleep comes the owner may finish its
//! work first: `onSleep` is called with a `done` closure that releases the lock (logind
//! also ends the wait after its own InhibitDelayMaxSec). After waking the lock is taken
//! again. Runs its own D-Bus connection on a thread of its own; `onSleep` is called there
//! and `done` may be called from any thread, once.
class SleepWatcher {
public:
    using SleepHandler = std::function<void(std::function<void()> done)>;

    //! `busAddress` empty: the system bus. Throws `std::runtime_error` when the bus can't
    //! be reached; a login manager that refuses the lock only leaves the watcher without one.
    SleepWatcher(const std::string& busAddress, SleepHandler onSleep);
    ~SleepWatcher();
    SleepWatcher(const SleepWatcher&) = delete;
    SleepWatcher& operator=(const SleepWatcher&) = delete;

    //! Whether the delay lock is held now.
    bool holdsLock() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace corvane
