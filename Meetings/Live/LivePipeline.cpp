#include "Meetings/Live/LivePipeline.h"

#include <cmath>

namespace corvane {

LivePipeline::LivePipeline(std::int64_t meetingID, LivePipelineDependencies deps, SpeechCallback onSpeech)
    : meetingID_(meetingID), deps_(std::move(deps)), onSpeech_(std::move(onSpeech))
{
}

asio::awaitable<void> LivePipeline::feed(std::vector<float> samples, Source source)
{
    int starts = 0;
    {
        std::lock_guard guard(lock_);
        if (finished_) {
            co_return;
        }
        auto& lane = lanes_[std::size_t(source)];
        lane.fed += std::int64_t(samples.size());
        for (const float sample : samples) {
            lane.frameEnergy += double(sample) * sample;
            if (++lane.frameFill < frameSize) {
                continue;
            }
            const bool voiced = std::sqrt(lane.frameEnergy / frameSize) > voicedRMS;
            if (voiced && lane.quietRun >= quietFrames) {
                starts += 1;
            }
            lane.quietRun = voiced ? 0 : lane.quietRun + 1;
            lane.frameEnergy = 0;
            lane.frameFill = 0;
        }
    }
    for (int i = 0; i < starts && onSpeech_; ++i) {
        onSpeech_(source);
    }
}

asio::awaitable<void> LivePipeline::finish()
{
    std::lock_guard guard(lock_);
    finished_ = true;
    co_return;
}

std::int64_t LivePipeline::fedSamples(Source source) const
{
    std::lock_guard guard(lock_);
    return lanes_[std::size_t(source)].fed;
}

bool LivePipeline::finished() const
{
    std::lock_guard guard(lock_);
    return finished_;
}

} // namespace corvane
