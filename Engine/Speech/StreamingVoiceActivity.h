#pragma once

#include "Engine/Speech/SpeechEdge.h"
#include "Engine/Speech/VoiceActivityStream.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace corvane {

//! Finds where speech starts and ends in a live stream of 16 kHz mono samples.
class StreamingVoiceActivity {
public:
    //! Samples per block: 256 ms.
    static constexpr std::size_t blockSize = 4096;

    virtual ~StreamingVoiceActivity() = default;

    //! Takes the next block of `stream` (exactly `blockSize` samples); returns the stream
    //! advanced by the block and at most one edge. On an error the caller's stream stays as
    //! it was.
    virtual asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
    process(std::vector<float> block, VoiceActivityStream stream) = 0;
};

} // namespace corvane
