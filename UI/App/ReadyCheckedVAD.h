#pragma once

#include "Engine/Speech/StreamingVoiceActivity.h"
#include "Engine/Speech/VoiceActivityDetecting.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace corvane {

class SileroVoiceActivity;

//! A voice-activity detector that makes sure its model is ready before each use. Holds no
//! state of its own, so any task may use it.
struct ReadyCheckedVAD : VoiceActivityDetecting, StreamingVoiceActivity {
    //! The real detector.
    std::shared_ptr<VoiceActivityDetecting> base;
    //! Makes the voice-activity model ready (loads it or fails).
    std::function<asio::awaitable<void>()> ensureReady;
    //! The real streaming detector (meetings); none where only whole buffers are detected.
    std::shared_ptr<StreamingVoiceActivity> streamingBase;

    ReadyCheckedVAD(std::shared_ptr<VoiceActivityDetecting> base, std::function<asio::awaitable<void>()> ensureReady,
                    std::shared_ptr<StreamingVoiceActivity> streamingBase = nullptr);

    //! `ensureReady` first: its error is thrown unchanged and the base is not called;
    //! otherwise the base's answer or error, unchanged.
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override;
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override;
    //! `ensureReady` first, then the streaming base's answer or error, unchanged.
    asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
    process(std::vector<float> block, VoiceActivityStream stream) override;
};

//! The adapter over the Silero model (whole buffers and streams), made ready by loading it.
std::shared_ptr<ReadyCheckedVAD> makeReadyCheckedVAD(std::shared_ptr<SileroVoiceActivity> model);

} // namespace corvane
