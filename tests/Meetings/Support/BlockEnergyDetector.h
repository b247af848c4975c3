#pragma once

#include "Engine/Speech/StreamingVoiceActivity.h"

#include <cmath>

namespace corvane::test {

//! TEST DOUBLE for the streaming voice-activity model, for suites that need speech edges
//! but no model: a block whose RMS exceeds `threshold` is speech. The start edge is at the
//! first loud block's first sample, the end edge at the first quiet block's first sample.
class BlockEnergyDetector final : public StreamingVoiceActivity {
public:
    explicit BlockEnergyDetector(float threshold = 0.02F) : threshold_(threshold) {}

    asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
    process(std::vector<float> block, VoiceActivityStream stream) override
    {
        double energy = 0;
        for (const float sample : block) {
            energy += double(sample) * sample;
        }
        const bool loud = std::sqrt(energy / double(block.size())) > threshold_;
        auto state = stream.state.value_or(VoiceActivityStreamState {});
        const auto at = state.samplesProcessed;
        std::optional<SpeechEdge> edge;
        if (loud != state.speaking) {
            edge = loud ? SpeechEdge::start(at) : SpeechEdge::end(at);
            state.speaking = loud;
        }
        state.samplesProcessed += std::int64_t(block.size());
        stream.state = state;
        stream.blocksProcessed += 1;
        co_return std::pair { stream, edge };
    }

private:
    float threshold_;
};

} // namespace corvane::test
