#pragma once

#include <functional>
#include <memory>

namespace corvane {

//! Hears the system going to sleep (logind's PrepareForSleep on the system bus) and holds
//! a delay inhibitor meanwhile, so that work can wind down first: `onSleep` gets a `done`
//! action that releases the inhibitor, after which the system sleeps (logind itself stops
//! waiting after its own delay limit). After the wake the inhibitor is taken again.
//! Without a system bus or logind nothing is heard and nothing is held.
class SleepWatcher {
public:
    using Done = std::function<void()>;

    //! `onSleep` runs on the thread that iterates the default GLib main context (the GUI
    //! thread under Qt); `done` may be called from any thread, once or more.
    explicit SleepWatcher(std::function<void(Done done)> onSleep);
    ~SleepWatcher();
    SleepWatcher(const SleepWatcher&) = delete;
    SleepWatcher& operator=(const SleepWatcher&) = delete;

    //! True while a delay inhibitor is held.
    bool holdsInhibitor() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace corvane
