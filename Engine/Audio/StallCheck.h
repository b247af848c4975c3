#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

//! Counts watchdog ticks without audio. The capture callback feeds it, the watchdog ticks
//! it, and each (re)opening of a device re-arms it with a grace that doubles while
//! reopenings bring no audio, so a dead device is not reopened in a tight loop.
//! Not synchronised: owners keep it behind the lock their capture callback shares.
struct StallCheck {
    enum class Change { stalled, resumed };

    std::int64_t limit; //!< consecutive unfed ticks that make a stall
    std::int64_t grace; //!< ticks of grace after a first arming; the back-off's base
    std::int64_t missed; //!< consecutive unfed ticks; negative while grace lasts
    bool fed = false; //!< audio arrived since the last tick
    std::int64_t quietRearms = 0; //!< re-armings since audio last arrived

    StallCheck(std::int64_t limit = 2, std::int64_t grace = 4) : limit(limit), grace(grace), missed(-grace) {}

    //! Audio arrived; on the real-time path.
    void feed()
    {
        fed = true;
        quietRearms = 0;
    }

    //! The device was (re)opened: grace × 2^min(quiet re-arms, 4) ticks before a stall.
    void rearm()
    {
        const std::int64_t doublings = quietRearms < 4 ? quietRearms : 4;
        missed = -(grace << doublings);
        quietRearms += 1;
        fed = false;
    }

    //! One watchdog period passed; reports a stall once and a resumption once.
    std::optional<Change> tick()
    {
        if (fed) {
            const bool wasStalled = missed >= limit;
            missed = 0;
            fed = false;
            return wasStalled ? std::optional(Change::resumed) : std::nullopt;
        }
        missed += 1;
        return missed == limit ? std::optional(Change::stalled) : std::nullopt;
    }

    bool operator==(const StallCheck&) const = default;
};

} // namespace corvane
