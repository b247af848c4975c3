/*
 * Maps trigger, Escape and other key events to actions through one stored state and one time
 * stamp. A press starts recording at once, before it is known whether it will be a hold or a tap;
 * the release decides, and a tap keeps the recording open until a second press, a cancelling key
 * or `expire`. The class has no timer and reads no clock, so callers must pass times from the same
 * clock as the key events and call `expire` themselves.
 */
#include "Dictation/Gestures/GestureRecognizer.h"

namespace corvane {

namespace {
using Kind = GestureRecognizer::State::Kind;
using Event = KeyEvent::Kind;

bool cancelsGesture(Event event)
{
    return event == Event::otherKeyDown || event == Event::escapeDown;
}
} // namespace

std::vector<GestureAction> GestureRecognizer::handle(const KeyEvent& event)
{
    const double t = event.time;
    switch (state_.kind) {
    case Kind::idle:
        if (event.kind == Event::triggerDown) {
            state_ = { Kind::pressed, t };
            return { GestureAction::start };
        }
        return {};
    case Kind::pressed:
        if (event.kind == Event::triggerUp) {
            // Down at 10.0 and up at 10.5 is a hold and inserts; up at 10.2 is a quick tap, and
            // the window for the second press then runs from 10.2, the release.
            if (t - state_.at > GestureTiming::threshold) {
                state_ = {};
                return { GestureAction::stopAndInsert };
            }
            state_ = { Kind::awaitingSecondTap, t };
            return {};
        }
        if (cancelsGesture(event.kind)) {
            // The key is still down, so its coming release must be absorbed; going to `idle` is
            // reserved for cases that need no such wait.
            state_ = { Kind::finishingIgnoringUp, 0 };
            return { GestureAction::cancel };
        }
        return {}; // a key repeat of the trigger
    case Kind::awaitingSecondTap:
        if (event.kind == Event::triggerDown) {
            // After a release at 10.2, a press at 10.4 locks hands-free. One at 10.6 is too late:
            // the tap's recording is cancelled and the press starts a new one, in that order.
            if (t - state_.at <= GestureTiming::threshold) {
                state_ = { Kind::handsFreeIgnoringUp, 0 };
                return { GestureAction::lockHandsFree };
            }
            state_ = { Kind::pressed, t };
            return { GestureAction::cancel, GestureAction::start };
        }
        if (cancelsGesture(event.kind)) {
            state_ = {};
            return { GestureAction::cancel };
        }
        return {};
    case Kind::handsFreeIgnoringUp:
        if (event.kind == Event::triggerUp) {
            state_ = { Kind::handsFree, 0 };
            return {};
        }
        if (event.kind == Event::escapeDown) {
            state_ = {};
            return { GestureAction::cancel };
        }
        return {};
    case Kind::handsFree:
        // Other keys do not disturb a hands-free recording; only Escape cancels it.
        if (event.kind == Event::triggerDown) {
            // The stop comes on the press, not the release, so the release that follows must not
            // be read as part of a new gesture.
            state_ = { Kind::finishingIgnoringUp, 0 };
            return { GestureAction::stopAndInsert };
        }
        if (event.kind == Event::escapeDown) {
            state_ = {};
            return { GestureAction::cancel };
        }
        return {};
    case Kind::finishingIgnoringUp:
        if (event.kind == Event::triggerUp) {
            state_ = {};
        }
        return {};
    }
    return {};
}

std::vector<GestureAction> GestureRecognizer::sync(std::optional<DictationMode> mode, bool isDown, double now)
{
    if (!mode) {
        // `pressed` has already asked for a start, so a missing mode does not undo it; any other
        // state is dropped.
        if (state_.kind != Kind::pressed) {
            state_ = {};
        }
        return {};
    }
    if (*mode == DictationMode::handsFree) {
        state_ = { isDown ? Kind::handsFreeIgnoringUp : Kind::handsFree, 0 };
        return {};
    }
    if (!isDown) {
        // The release of a held key was lost while key events were not heard.
        if (state_.kind == Kind::awaitingSecondTap) {
            return {};
        }
        state_ = {};
        return { GestureAction::stopAndInsert };
    }
    if (state_.kind != Kind::pressed) {
        // The true press time is unknown, so the hold is measured from `now`.
        state_ = { Kind::pressed, now };
    }
    return {};
}

std::vector<GestureAction> GestureRecognizer::expire(double now)
{
    // The state is checked again because a second press may have arrived before the timer's call.
    if (state_.kind == Kind::awaitingSecondTap && now - state_.at > GestureTiming::threshold) {
        state_ = {};
        return { GestureAction::cancel };
    }
    return {};
}

} // namespace corvane
