#pragma once

#include "Engine/Audio/AudioChunk.h"

#include <asio/awaitable.hpp>

#include <functional>

namespace corvane {

//! Streaming capture for meetings: a stream of 16 kHz mono chunks with host times.
class AudioStreaming {
public:
    //! Runs on the capture thread while the source holds its lock: return quickly and
    //! never call back into the source.
    using ChunkCallback = std::function<void(const AudioChunk&)>;
    //! A 0..1 level per delivered block, on the capture thread.
    using LevelCallback = std::function<void(float)>;
    //! The stream ended by itself; called at most once per start.
    using InterruptionCallback = std::function<void()>;

    virtual ~AudioStreaming() = default;
    //! Begins streaming; throws when capture cannot start.
    virtual asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel,
                                        InterruptionCallback onInterruption) = 0;
    //! Ends streaming; the converter's tail arrives as a last chunk before it returns.
    virtual asio::awaitable<void> stopStreaming() = 0;
};

} // namespace corvane
