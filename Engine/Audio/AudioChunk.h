#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

//! One converted block from a capture callback.
struct AudioChunk {
    std::vector<float> samples; //!< 16 kHz mono frames; may be empty
    //! Continuous-clock nanoseconds of the first frame of the capture block these came
    //! from; for the tail a stop drains from the converter, the previous block's time.
    std::uint64_t hostTime = 0;

    bool operator==(const AudioChunk&) const = default;
};

} // namespace corvane
