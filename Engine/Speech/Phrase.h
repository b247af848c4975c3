#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

//! A stretch of one live stream that the live pipeline transcribes as one unit.
struct Phrase {
    std::int64_t startSample = 0; //!< index in the stream of the phrase's first sample
    std::vector<float> samples;   //!< the phrase's audio, 16 kHz mono

    //! The index just past the phrase.
    std::int64_t endSample() const { return startSample + std::int64_t(samples.size()); }

    friend bool operator==(const Phrase&, const Phrase&) = default;
};

} // namespace corvane
