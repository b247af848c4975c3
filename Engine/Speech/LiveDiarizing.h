#pragma once

#include "Engine/Speech/SpeakerSpan.h"

#include <span>
#include <vector>

namespace corvane {

//! What one call of `LiveDiarizing::feed` gives back.
struct DiarizationUpdate {
    //! The turns that became final with the samples fed, in the diarizer's order.
    std::vector<SpeakerSpan> spans;
    //! Seconds from the start up to which the diarization is final.
    double finalUpTo = 0;
};

//! Labels speakers of one audio stream as it arrives. Not synchronised: the owner calls
//! one member at a time.
class LiveDiarizing {
public:
    virtual ~LiveDiarizing() = default;
    //! Takes the next samples (16 kHz mono, any length). May throw.
    virtual DiarizationUpdate feed(std::span<const float> samples) = 0;
    //! Ends the stream; every remaining turn, the final ones then the tentative ones.
    virtual std::vector<SpeakerSpan> finish() = 0;
};

} // namespace corvane
