#pragma once

#include "Engine/Speech/LiveDiarizing.h"
#include "Engine/Speech/Sortformer/SortformerStreamer.h"
#include "Engine/Speech/Sortformer/SortformerTimeline.h"

#include <memory>

namespace corvane {

//! One stream's diarizer: the streaming Sortformer's speaker probabilities turned into
//! turns by the timeline. Speaker indices are the model's slots, stable for the life of
//! the diarizer because it keeps its speaker cache across everything it is fed. Not
//! synchronised: the owner calls one member at a time.
class SortformerLiveDiarizer final : public LiveDiarizing {
public:
    //! The fixed frame length of the final-up-to time.
    static constexpr double frameSeconds = 0.08;

    explicit SortformerLiveDiarizer(std::shared_ptr<const SortformerModel> model, SortformerTimelineConfig timeline = {});

    DiarizationUpdate feed(std::span<const float> samples) override;
    std::vector<SpeakerSpan> finish() override;

private:
    std::vector<SpeakerSpan> spans(const std::vector<SortformerTimeline::Segment>& segments) const;

    SortformerStreamer streamer_;
    SortformerTimeline timeline_;
};

} // namespace corvane
