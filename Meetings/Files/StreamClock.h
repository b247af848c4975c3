#pragma once

#include <cstdint>

namespace corvane {

//! The meeting's time axis: host time at the start and the host clock's rate. Host times
//! are continuous-clock nanoseconds, so the rate is 10^9 ticks per second.
struct StreamClock {
    std::uint64_t startHostTime = 0; //!< host ticks when the recorder was built
    double ticksPerSecond = 1e9; //!< host ticks per second

    //! The host clock's rate.
    static double hostTicksPerSecond() { return 1e9; }
    //! The current host time (CLOCK_BOOTTIME nanoseconds, as audio chunks carry).
    static std::uint64_t hostTimeNow();

    //! Samples to fill before a chunk captured at `hostTime` when `written` samples are
    //! in the file: what the file lacks behind the clock, when more than 1,600 (0.1 s).
    std::int64_t gap(std::uint64_t hostTime, std::int64_t written) const;

    //! The gap beyond which a fill is capped: a jump of the clock, not lost audio.
    static constexpr std::int64_t fillTolerance = 1600;
};

} // namespace corvane
