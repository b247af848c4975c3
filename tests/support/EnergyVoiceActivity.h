#pragma once

#include "Engine/Speech/VoiceActivityDetecting.h"

namespace corvane::test {

//! TEST DOUBLE for the voice-activity model: a plain energy detector. 30 ms frames whose RMS
//! exceeds `threshold` count as speech; gaps shorter than 0.75 s are bridged, speech shorter
//! than 0.15 s dropped, segments capped at 14 s, and each segment widened by 0.15 s. Enough
//! to cut synthetic speech from digital silence and low noise; not a model of real speech.
class EnergyVoiceActivity : public VoiceActivityDetecting {
public:
    explicit EnergyVoiceActivity(float threshold = 0.02f) : threshold_(threshold) {}

    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override;
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override;

    std::vector<SampleRange> ranges(const std::vector<float>& samples) const;

private:
    float threshold_;
};

} // namespace corvane::test
