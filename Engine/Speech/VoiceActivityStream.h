#pragma once

#include "Engine/Speech/Silero/SileroNetwork.h"

#include <cstdint>
#include <optional>

namespace corvane {

//! What the streaming detector carries from one block of a stream to the next.
struct VoiceActivityStreamState {
    SileroState network;              //!< the model's recurrent state and the last samples seen
    bool speaking = false;            //!< whether speech is on
    bool startReported = false;       //!< whether its start edge has gone out
    std::int64_t speechStart = 0;     //!< first sample of the speech that is on
    std::optional<std::int64_t> pendingEnd; //!< first sample of the silence that may end it
    std::int64_t samplesProcessed = 0; //!< samples of the stream seen so far

    friend bool operator==(const VoiceActivityStreamState&, const VoiceActivityStreamState&) = default;
};

//! The state of one live lane: owned by the caller and handed back on every call, so one
//! detector serves any number of streams.
struct VoiceActivityStream {
    std::int64_t blocksProcessed = 0; //!< blocks fed so far
    std::optional<VoiceActivityStreamState> state; //!< empty until the first block

    friend bool operator==(const VoiceActivityStream&, const VoiceActivityStream&) = default;
};

} // namespace corvane
