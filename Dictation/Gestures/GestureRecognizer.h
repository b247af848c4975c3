#pragma once

#include "Dictation/DictationMode.h"
#include "Dictation/GestureAction.h"
#include "Dictation/KeyEvent.h"

#include <optional>
#include <vector>

namespace corvane {

//! The one threshold of the dictate key's gestures, in seconds: the longest quick tap,
//! the double-tap window and the lone-tap expiry.
namespace GestureTiming {
inline constexpr double threshold = 0.3;
} // namespace GestureTiming

//! The pure state machine from the dictate key's events to gesture actions: hold to
//! dictate, double tap for hands-free, a lone tap, another key or Escape to cancel.
class GestureRecognizer {
public:
    struct State {
        enum class Kind {
            idle,
            //! The key is down and a recording has started at `at`.
            pressed,
            //! A quick tap was released at `at`; waiting for a second press.
            awaitingSecondTap,
            //! Hands-free was just locked; the second tap's release is still to come.
            handsFreeIgnoringUp,
            handsFree,
            //! The gesture ended while the key is still down; its release is swallowed here.
            finishingIgnoringUp,
        };
        Kind kind = Kind::idle;
        //! `downAt` of `pressed`, `upAt` of `awaitingSecondTap`; unused otherwise.
        double at = 0;

        friend bool operator==(const State&, const State&) = default;
    };

    //! Advances the machine with one key event; returns the actions it asks for.
    std::vector<GestureAction> handle(const KeyEvent& event);
    //! Re-aligns the machine with the controller's recording mode (none when not recording)
    //! and the key's real state, after key events may have been lost.
    std::vector<GestureAction> sync(std::optional<DictationMode> mode, bool isDown, double now);
    //! Ends a lone quick tap whose second press did not come in time.
    std::vector<GestureAction> expire(double now);
    void reset() { state_ = {}; }

    const State& state() const { return state_; }

private:
    State state_;
};

} // namespace corvane
