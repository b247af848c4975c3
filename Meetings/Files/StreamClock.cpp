/*
 * Compares the host clock with the samples already in a lane file to tell how many are missing.
 */
#include "Meetings/Files/StreamClock.h"

#include "Base/Clock.h"

#include <cmath>

namespace corvane {

std::uint64_t StreamClock::hostTimeNow()
{
    return std::uint64_t(ContinuousClock::now().time_since_epoch().count());
}

std::int64_t StreamClock::gap(std::uint64_t hostTime, std::int64_t written) const
{
    // The subtraction below is unsigned and would wrap for a time before the start.
    if (hostTime <= startHostTime) {
        return 0;
    }
    const double seconds = double(hostTime - startHostTime) / ticksPerSecond;
    const auto expected = std::int64_t(std::llround(seconds * 16000.0));
    const auto missing = expected - written;
    // Two seconds in, 32,000 samples are due: 30,000 written gives 2,000, while 31,000 gives 0. A
    // file ahead of the clock gives 0 too.
    return missing > fillTolerance ? missing : 0;
}

} // namespace corvane
