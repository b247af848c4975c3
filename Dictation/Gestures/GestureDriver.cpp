/*
 * Feeds key events to the recogniser and passes its actions on, adding what the pure state machine
 * cannot know: what the controller is doing and when time runs out. Each event first cancels the
 * pending expiry, then meets the controller's rules and the recogniser; a trigger release that
 * leaves a gesture open starts a new expiry. `recognizer_` and `expiry_` are shared without a
 * lock, so calls and the expiry task must run on the same main thread.
 */
#include "Dictation/Gestures/GestureDriver.h"

#include <chrono>

namespace corvane {

namespace {
using Kind = GestureRecognizer::State::Kind;

// At rest no gesture owns a recording: in `finishingIgnoringUp` the key may still be down, but its
// stop or cancel has already been asked for.
bool isResting(const GestureRecognizer& recognizer)
{
    const auto kind = recognizer.state().kind;
    return kind == Kind::idle || kind == Kind::finishingIgnoringUp;
}
} // namespace

GestureDriver::GestureDriver(asio::any_io_executor main, Closures closures)
    : main_(std::move(main)), closures_(std::move(closures))
{
}

GestureDriver::~GestureDriver() { cancelExpiry(); }

bool GestureDriver::handle(const KeyEvent& event)
{
    cancelExpiry();
    if (isResting(recognizer_)) {
        // The recogniser ignores Escape while at rest, so cancelling a dictation that is still
        // transcribing has to be asked for here.
        if (event.kind == KeyEvent::Kind::escapeDown && closures_.canCancel()) {
            deliver({ GestureAction::cancel });
            return true;
        }
        // Bypassing the recogniser leaves it at rest, so the release of this press is ignored as
        // well.
        if (event.kind == KeyEvent::Kind::triggerDown && closures_.inProgress()) {
            return false; // a new dictation cannot start while the last one finishes
        }
    }
    // Read before the event is handled, because Escape itself may put the recogniser to rest.
    const bool wasActive = !isResting(recognizer_);
    deliver(recognizer_.handle(event));
    if (event.kind == KeyEvent::Kind::escapeDown) {
        return wasActive;
    }
    if (event.kind == KeyEvent::Kind::triggerUp && !isResting(recognizer_)) {
        scheduleExpiry();
    }
    return false;
}

void GestureDriver::sync(std::optional<DictationMode> mode, bool isDown)
{
    // A pending expiry is left running; `expire` does nothing unless the state is still
    // `awaitingSecondTap`.
    deliver(recognizer_.sync(mode, isDown, closures_.now()));
}

void GestureDriver::reset()
{
    cancelExpiry();
    recognizer_.reset();
}

void GestureDriver::deliver(const std::vector<GestureAction>& actions)
{
    if (!actions.empty()) {
        closures_.deliver(actions);
    }
}

void GestureDriver::cancelExpiry()
{
    if (!expiry_) {
        return;
    }
    // The flag stops a task whose sleep has already ended and is past cancelling. The task tests
    // it before touching `this`, which may be destroyed by then.
    expiry_->cancelled = true;
    expiry_->task.cancel();
    expiry_.reset();
}

void GestureDriver::scheduleExpiry()
{
    auto expiry = std::make_shared<Expiry>();
    expiry_ = expiry;
    const auto wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(GestureTiming::threshold));
    expiry->task = spawnTask(main_, [this, expiry, wait, sleep = closures_.sleep]() -> asio::awaitable<void> {
        if (expiry->cancelled) {
            co_return;
        }
        try {
            co_await sleep(wait);
        } catch (...) {
            co_return; // a failed or cancelled sleep ends the expiry
        }
        if (expiry->cancelled) {
            co_return;
        }
        // Cleared before delivery, so that a receiver calling `reset()` does not cancel the task
        // it is running in.
        expiry_.reset();
        deliver(recognizer_.expire(closures_.now()));
    });
}

} // namespace corvane
