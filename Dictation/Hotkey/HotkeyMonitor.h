#pragma once

#include "Base/Clock.h"
#include "Base/Task.h"
#include "Dictation/DictationTrigger.h"
#include "Dictation/Hotkey/KeySource.h"
#include "Platform/X11/X11Connection.h"
#include "Dictation/KeyEvent.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace corvane {

//! Watches every key of the session for the dictate key and hands key events to the
//! gesture driver. Main thread only: `start`, `stop`, the setters and both closures.
class HotkeyMonitor {
public:
    //! Makes the key source for a trigger (X11, or evdev for `fn` and Wayland sessions).
    using SourceFactory = std::function<std::unique_ptr<KeySource>(const DictationTrigger&)>;

    HotkeyMonitor(asio::any_io_executor main, DictationTrigger trigger, std::function<bool(const KeyEvent&)> onEvent,
                  std::function<void(bool triggerDown)> onTapReenabled, SourceFactory sources,
                  Sleeper sleep = realSleeper());
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    //! The back end this session listens with: evdev for `fn` and on Wayland, else X11
    //! over `x11` (a new connection when none is given or it was lost).
    static SourceFactory systemSources(std::shared_ptr<X11Connection> x11 = nullptr);

    //! Whether key events can be heard for `trigger` in this session (the input-monitoring
    //! permission): raw events of the X server, or a readable input device for evdev.
    static bool canListen(const DictationTrigger& trigger, const std::shared_ptr<X11Connection>& x11);

    //! Starts listening; throws `HotkeyTapUnavailable` and stays stopped when keys cannot
    //! be heard. Nothing when running.
    void start();
    void stop();
    bool isRunning() const { return source_ != nullptr; }

    const DictationTrigger& trigger() const { return trigger_; }
    //! The next event is translated for the new trigger; a custom key is grabbed anew.
    void setTrigger(const DictationTrigger& trigger);

    //! Keeps Escape from the focused application while it would cancel a dictation (the
    //! composition root sets it while the controller records or transcribes). X11 only:
    //! whether a key passes is settled before we hear it, so it is decided ahead.
    void setSwallowsEscape(bool swallows);

private:
    void handle(const RawKeyEvent& key);
    void connectionLost();
    void swallowKeys();
    void resynchronise(const char* reason);
    void scheduleRetry();
    void scheduleGrabRetry();

    asio::any_io_executor main_;
    DictationTrigger trigger_;
    std::function<bool(const KeyEvent&)> onEvent_;
    std::function<void(bool)> onTapReenabled_;
    SourceFactory sources_;
    Sleeper sleep_;
    std::unique_ptr<KeySource> source_;
    //! Keys down, as this monitor's events tell (main thread).
    std::set<std::uint16_t> held_;
    //! Bumped by every start and stop so that events of an old source are dropped.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    TaskHandle retry_;
    //! The source was lost; the next successful start resynchronises the gestures.
    bool lostBefore_ = false;
    bool swallowsEscape_ = false;
    //! Another client holds the trigger's grab; it is tried again every 2 s.
    bool grabFailed_ = false;
    TaskHandle grabRetry_;
};

} // namespace corvane
