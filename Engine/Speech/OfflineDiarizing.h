#pragma once

#include "Engine/Speech/SpeakerSpan.h"

#include <asio/awaitable.hpp>

#include <vector>

namespace corvane {

//! Labels the speakers of a whole recording.
class OfflineDiarizing {
public:
    virtual ~OfflineDiarizing() = default;
    //! The turns of `samples` (16 kHz mono), sorted by start. Throws the cancellation error
    //! when the caller is cancelled.
    virtual asio::awaitable<std::vector<SpeakerSpan>> diarize(std::vector<float> samples) = 0;
};

} // namespace corvane
