#pragma once

#include "Engine/Speech/VoiceActivityDetecting.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace corvane {

class SileroVoiceActivity;

//! A voice-activity detector that makes sure its model is ready before each use. Holds no
//! state of its own, so any task may use it.
struct ReadyCheckedVAD : VoiceActivityDetecting {
    //! The real detector.
    std::shared_ptr<VoiceActivityDetecting> base;
    //! Makes the voice-activity model ready (loads it or fails).
    std::function<asio::awaitable<void>()> ensureReady;

    ReadyCheckedVAD(std::shared_ptr<VoiceActivityDetecting> base, std::function<asio::awaitable<void>()> ensureReady);

    //! `ensureReady` first: its error is thrown unchanged and the base is not called;
    //! otherwise the base's answer or error, unchanged.
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override;
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override;
};

//! The adapter over the Silero model, made ready by loading it.
std::shared_ptr<ReadyCheckedVAD> makeReadyCheckedVAD(std::shared_ptr<SileroVoiceActivity> model);

} // namespace corvane
