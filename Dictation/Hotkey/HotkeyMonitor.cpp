/*
 * Connects a key source to the dictation code: raw keys arrive from the source, are posted to the
 * main executor, translated against the held keys and the trigger, and handed to `onEvent_`. The
 * monitor also tells the source which keys to keep from applications, and schedules further
 * attempts when a grab fails or the connection is lost. After such a gap it reads the held keys
 * afresh and reports whether the trigger is down. `generation_` ties callbacks and delayed tasks
 * to the start they belong to, so work left over from an earlier one is dropped.
 */
#include "Dictation/Hotkey/HotkeyMonitor.h"

#include "Base/Log.h"
#include "Dictation/Hotkey/EvdevKeySource.h"
#include "Dictation/Hotkey/HotkeyError.h"
#include "Dictation/Hotkey/KeyEventTranslator.h"
#include "Dictation/Hotkey/X11KeySource.h"

#include <asio/post.hpp>

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace corvane {

namespace {
const Logger logger(LogCategory::hotkey);

// Either sign is enough, so a session with WAYLAND_DISPLAY set counts as Wayland even when
// XDG_SESSION_TYPE says otherwise.
bool isWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type && std::string_view(type) == "wayland") || std::getenv("WAYLAND_DISPLAY") != nullptr;
}
} // namespace

HotkeyMonitor::HotkeyMonitor(asio::any_io_executor main, DictationTrigger trigger,
                             std::function<bool(const KeyEvent&)> onEvent, std::function<void(bool)> onTapReenabled,
                             SourceFactory sources, Sleeper sleep)
    : main_(std::move(main)), trigger_(trigger), onEvent_(std::move(onEvent)),
      onTapReenabled_(std::move(onTapReenabled)), sources_(std::move(sources)), sleep_(std::move(sleep))
{
}

HotkeyMonitor::~HotkeyMonitor() { stop(); }

HotkeyMonitor::SourceFactory HotkeyMonitor::systemSources(std::shared_ptr<X11Connection> x11)
{
    // The fn trigger reads evdev even under X11. The choice is made afresh at each call, so a
    // restart after a loss opens a new X11 connection instead of reusing the lost one.
    return [x11](const DictationTrigger& trigger) -> std::unique_ptr<KeySource> {
        if (trigger.kind == DictationTrigger::Kind::fn || isWaylandSession()) {
            return std::make_unique<EvdevKeySource>();
        }
        try {
            return std::make_unique<X11KeySource>(x11 && !x11->isLost() ? x11 : X11Connection::open());
        } catch (const X11Unavailable& error) {
            // Converted because `setTrigger` catches only `HotkeyTapUnavailable`; an
            // `X11Unavailable` would escape it.
            throw HotkeyTapUnavailable(error.what());
        }
    };
}

bool HotkeyMonitor::canListen(const DictationTrigger& trigger, const std::shared_ptr<X11Connection>& x11)
{
    // This condition must match the one in `systemSources`, or the answer would concern a
    // different backend from the one `start` uses.
    if (trigger.kind == DictationTrigger::Kind::fn || isWaylandSession()) {
        return EvdevKeySource::isAvailable();
    }
    return x11 && X11KeyListener::hasRawEvents(*x11);
}

void HotkeyMonitor::start()
{
    if (source_) {
        return;
    }
    // Kept in a local until its `start` returns, so that a throw leaves `source_` empty and the
    // monitor does not look as if it were running.
    auto source = sources_(trigger_);
    const int generation = ++*generation_;
    std::weak_ptr<int> alive = generation_;
    // Source callbacks come from its own thread; they run here on the main executor, and
    // only while this very start is current.
    auto onMain = [this, alive, generation](std::function<void()> work) {
        asio::post(main_, [alive, generation, work = std::move(work)] {
            auto current = alive.lock();
            if (current && *current == generation) {
                work();
            }
        });
    };
    source->start([this, onMain](const RawKeyEvent& key) { onMain([this, key] { handle(key); }); },
                  [this, onMain] { onMain([this] { connectionLost(); }); });
    // Must be set before `swallowKeys` and the key query below, which both use `source_`.
    source_ = std::move(source);
    retry_.cancel();
    swallowKeys();
    // Only a start after a loss notifies `onTapReenabled_`, since a gesture may have been under
    // way. A first start just records which keys are already down.
    if (lostBefore_) {
        lostBefore_ = false;
        resynchronise("lost connection");
    } else {
        held_ = source_->keysDown();
    }
}

void HotkeyMonitor::stop()
{
    // Raised first, and even without a source, so that queued key events and waiting retries find
    // themselves outdated.
    ++*generation_;
    retry_.cancel();
    grabRetry_.cancel();
    lostBefore_ = false;
    grabFailed_ = false;
    if (!source_) {
        return;
    }
    // An empty set gives back the swallowed keys before the source goes away.
    source_->swallow({});
    source_.reset();
    held_.clear();
}

void HotkeyMonitor::setTrigger(const DictationTrigger& trigger)
{
    // Only a change to or from fn needs another source; Right Ctrl and custom keys share one
    // within a session, so for them a new set of swallowed keys is enough.
    const bool backendChanges = (trigger.kind == DictationTrigger::Kind::fn) != (trigger_.kind == DictationTrigger::Kind::fn);
    trigger_ = trigger;
    if (!source_) {
        return;
    }
    if (backendChanges) {
        stop();
        try {
            start();
        } catch (const HotkeyTapUnavailable& error) {
            logger.error("The dictate key cannot be heard: %s", error.what());
        }
        return;
    }
    swallowKeys();
}

void HotkeyMonitor::handle(const RawKeyEvent& key)
{
    // Updated before translation, so the set passed on already reflects this event: a pressed key
    // is in it, a released one is not.
    if (key.down) {
        held_.insert(key.code);
    } else {
        held_.erase(key.code);
    }
    const auto event = KeyEventTranslator::translate(key.down, key.code, key.repeat, held_, trigger_, key.time);
    if (event) {
        // Whether the key reaches the focused application was settled by the source: a
        // custom trigger is grabbed, everything else passes.
        onEvent_(*event);
    }
}

void HotkeyMonitor::setSwallowsEscape(bool swallows)
{
    if (swallows == swallowsEscape_) {
        return;
    }
    // Remembered even without a source; the next `start` applies it through `swallowKeys`.
    swallowsEscape_ = swallows;
    if (source_) {
        swallowKeys();
    }
}

void HotkeyMonitor::swallowKeys()
{
    // A custom trigger never reaches applications; fn and Right Ctrl always do.
    std::set<std::uint16_t> keys;
    // The whole set is rebuilt at each call. Custom F5 with Escape swallowed gives 63 and KEY_ESC;
    // Right Ctrl without Escape gives an empty set.
    const bool custom = trigger_.kind == DictationTrigger::Kind::custom;
    if (custom) {
        keys.insert(trigger_.keyCode());
    }
    if (swallowsEscape_) {
        keys.insert(KEY_ESC);
    }
    if (source_->swallow(keys)) {
        // Success after a failure means the trigger was passing through until now, so the held
        // keys are read again and the gesture side is realigned.
        if (grabFailed_) {
            grabFailed_ = false;
            resynchronise("failed grab");
        }
        return;
    }
    // With fn or Right Ctrl only Escape can have been refused, and that is let pass without a log
    // entry or a retry.
    if (!custom) {
        return;
    }
    // A source that cannot swallow at all, such as evdev, would refuse every attempt, so no retry
    // is scheduled.
    if (!source_->canSwallow()) {
        logger.notice("The dictate key %s is heard but also reaches the focused application here",
                      trigger_.displayName().c_str());
        return;
    }
    // Logged on the first failure only; otherwise the retries would repeat the message every two
    // seconds.
    if (!grabFailed_) {
        logger.error("Another application holds the dictate key %s; it passes through until it is free",
                     trigger_.displayName().c_str());
    }
    grabFailed_ = true;
    scheduleGrabRetry();
}

void HotkeyMonitor::scheduleGrabRetry()
{
    const int generation = *generation_;
    std::weak_ptr<int> alive = generation_;
    grabRetry_.cancel();
    // One task makes one attempt. If that fails too, `swallowKeys` schedules the next, so the
    // chain ends with the first success, a stop or a trigger that needs no grab.
    grabRetry_ = spawnTask(main_, [this, alive, generation, sleep = sleep_]() -> asio::awaitable<void> {
        try {
            co_await sleep(std::chrono::seconds(2));
        } catch (...) {
            co_return;
        }
        auto current = alive.lock();
        if (current && *current == generation && source_ && grabFailed_) {
            swallowKeys();
        }
    });
}

void HotkeyMonitor::connectionLost()
{
    logger.error("Key events are no longer heard: the connection was lost");
    source_.reset();
    // The number must change before `scheduleRetry` copies it; raised afterwards, it would make
    // the new retry look outdated and end it.
    ++*generation_;
    grabRetry_.cancel();
    grabFailed_ = false;
    // Makes the next successful `start` resynchronise; `stop()` clears it, as a deliberate stop
    // leaves nothing to realign.
    lostBefore_ = true;
    scheduleRetry();
}

void HotkeyMonitor::resynchronise(const char* reason)
{
    // Replaced rather than amended, because presses and releases were missed. If the trigger is
    // Right Ctrl and 97 is among the keys read, the callback gets true.
    held_ = source_->keysDown();
    logger.notice("Event tap re-enabled after %s", reason);
    onTapReenabled_(held_.count(trigger_.keyCode()) > 0);
}

void HotkeyMonitor::scheduleRetry()
{
    const int generation = *generation_;
    std::weak_ptr<int> alive = generation_;
    retry_ = spawnTask(main_, [this, alive, generation, sleep = sleep_]() -> asio::awaitable<void> {
        for (;;) {
            try {
                co_await sleep(std::chrono::seconds(2));
            } catch (...) {
                co_return;
            }
            auto current = alive.lock();
            // Ends the wait when the monitor was stopped, destroyed or started by someone else
            // during the sleep.
            if (!current || *current != generation || source_) {
                co_return;
            }
            try {
                start();
                // A successful `start()` has cancelled `retry_`, the handle of this very task, so
                // the coroutine returns without awaiting anything more.
                co_return;
            } catch (const Error&) {
                // Still nothing to listen to; try again later.
            }
        }
    });
}

} // namespace corvane
