/*
 * Passes audio through the streamer to get speaker probabilities per frame, and hands those to the
 * timeline, which cuts them into the segments returned as spans. Both halves keep state between
 * calls, so samples must arrive in stream order and finish comes last.
 */
#include "Engine/Speech/Sortformer/SortformerLiveDiarizer.h"

namespace corvane {

SortformerLiveDiarizer::SortformerLiveDiarizer(std::shared_ptr<const SortformerModel> model, SortformerTimelineConfig timeline)
    : streamer_(model), timeline_(model->config.speakers, [&] {
          // The model's own frame length replaces whatever the caller's timeline settings held.
          timeline.frameDuration = float(model->config.frameDuration());
          return timeline;
      }())
{
}

std::vector<SpeakerSpan> SortformerLiveDiarizer::spans(const std::vector<SortformerTimeline::Segment>& segments) const
{
    std::vector<SpeakerSpan> out;
    out.reserve(segments.size());
    for (const auto& segment : segments) {
        out.push_back(timeline_.span(segment));
    }
    return out;
}

DiarizationUpdate SortformerLiveDiarizer::feed(std::span<const float> samples)
{
    const auto probabilities = streamer_.feed(samples);
    DiarizationUpdate update;
    update.spans = spans(timeline_.append(probabilities));
    update.finalUpTo = double(timeline_.finalizedFrames()) * frameSeconds;
    return update;
}

std::vector<SpeakerSpan> SortformerLiveDiarizer::finish()
{
    const auto probabilities = streamer_.finish();
    auto segments = timeline_.append(probabilities);
    // Runs after append, so the last probabilities are in the timeline before its remaining
    // segments are collected.
    const auto rest = timeline_.finish();
    segments.insert(segments.end(), rest.begin(), rest.end());
    return spans(segments);
}

} // namespace corvane
