#pragma once

#include "Base/Clock.h"
#include "Base/Task.h"
#include "Dictation/Gestures/GestureRecognizer.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

//! Owns the gesture recogniser on the main thread: runs the lone-tap expiry, applies the
//! rules that depend on the dictation controller's state and hands the actions on.
class GestureDriver {
public:
    struct Closures {
        //! Receives the actions of one event (main thread).
        std::function<void(const std::vector<GestureAction>&)> deliver;
        //! The controller records, transcribes or inserts.
        std::function<bool()> inProgress;
        //! The controller records or transcribes.
        std::function<bool()> canCancel;
        //! Waits for the expiry; a failed or cancelled wait ends the expiry task.
        Sleeper sleep;
        //! The system uptime in seconds, the clock of the key events.
        std::function<double()> now;
    };

    //! `main` is the main executor the expiry task runs on.
    GestureDriver(asio::any_io_executor main, Closures closures);
    ~GestureDriver();
    GestureDriver(const GestureDriver&) = delete;
    GestureDriver& operator=(const GestureDriver&) = delete;

    //! Handles one key event; returns whether the hotkey monitor should swallow it
    //! (only ever true for Escape). Main thread.
    bool handle(const KeyEvent& event);
    //! Re-aligns the recogniser after key events may have been lost. Main thread.
    void sync(std::optional<DictationMode> mode, bool isDown);
    //! Cancels the pending expiry and resets the recogniser. Main thread.
    void reset();

    const GestureRecognizer& recognizer() const { return recognizer_; }

private:
    void deliver(const std::vector<GestureAction>& actions);
    void cancelExpiry();
    void scheduleExpiry();

    struct Expiry {
        TaskHandle task;
        bool cancelled = false;
    };

    asio::any_io_executor main_;
    Closures closures_;
    GestureRecognizer recognizer_;
    //! The pending expiry, shared with its task so that a cancelled one never fires.
    std::shared_ptr<Expiry> expiry_;
};

} // namespace corvane
