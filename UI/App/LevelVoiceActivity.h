#pragma once

#include "Engine/Speech/VoiceActivityDetecting.h"

namespace corvane {

//! A voice-activity detector by signal level, standing in for the voice-activity model in
//! dictation until that model is wired in: 30 ms frames louder than -34 dBFS (RMS 0.02)
//! are speech, gaps under 0.75 s are bridged and bursts under 0.15 s dropped. It tells a
//! spoken dictation from a silent or nearly silent one; it does not tell speech from noise.
class LevelVoiceActivity final : public VoiceActivityDetecting {
public:
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override;
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override;

    //! The speech ranges of `samples`, computed on the caller's thread.
    static std::vector<SampleRange> ranges(const std::vector<float>& samples);
};

} // namespace corvane
