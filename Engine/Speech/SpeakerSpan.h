#pragma once

#include <cstdint>

namespace corvane {

//! One speaker turn as a diarizer reports it.
struct SpeakerSpan {
    //! The diarizer's speaker index, stable within one diarizer.
    std::int64_t speaker = 0;
    //! Start of the turn in seconds from the first sample fed to the diarizer.
    double start = 0;
    //! End of the turn in seconds.
    double end = 0;

    friend bool operator==(const SpeakerSpan&, const SpeakerSpan&) = default;
};

} // namespace corvane
