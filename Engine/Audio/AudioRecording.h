#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <vector>

namespace corvane {

//! Dictation capture: accumulate samples between a start and a stop.
class AudioRecording {
public:
    using BandsCallback = std::function<void(const std::vector<float>&)>;
    using InterruptionCallback = std::function<void()>;

    virtual ~AudioRecording() = default;
    //! Starts capture from the chosen microphone. `onBands` gets voice-band levels on the
    //! capture thread; `onInterruption` runs once when capture is lost for good.
    //! Throws `AudioError` `microphoneUnavailable` when capture cannot start.
    virtual asio::awaitable<void> start(BandsCallback onBands, InterruptionCallback onInterruption) = 0;
    //! Ends capture and returns every 16 kHz mono sample since the start.
    virtual asio::awaitable<std::vector<float>> stop() = 0;
    //! Ends capture and drops the samples.
    virtual asio::awaitable<void> cancel() = 0;
};

} // namespace corvane
