#include "Engine/Speech/Sortformer/SortformerTimeline.h"

#include <algorithm>
#include <cassert>

namespace corvane {

SortformerTimeline::SortformerTimeline(int speakers, SortformerTimelineConfig config)
    : speakers_(speakers), config_(config), tracks_(std::size_t(speakers))
{
    assert(speakers > 0);
}

std::vector<SortformerTimeline::Segment> SortformerTimeline::append(std::span<const float> probabilities)
{
    assert(probabilities.size() % std::size_t(speakers_) == 0);
    std::vector<Segment> out;
    const auto count = std::int64_t(probabilities.size()) / speakers_;
    for (std::int64_t f = 0; f < count; ++f, ++frames_) {
        for (int s = 0; s < speakers_; ++s) {
            const float p = probabilities[std::size_t(f * speakers_ + s)];
            auto& track = tracks_[std::size_t(s)];
            if (!track.openStart && p >= config_.onset) {
                track.openStart = frames_;
            } else if (track.openStart && p < config_.offset) {
                close(s, frames_, out);
            }
        }
    }
    settle(out);
    return out;
}

std::vector<SortformerTimeline::Segment> SortformerTimeline::finish()
{
    std::vector<Segment> out;
    for (int s = 0; s < speakers_; ++s) {
        if (tracks_[std::size_t(s)].openStart) {
            close(s, frames_, out);
        }
    }
    for (int s = 0; s < speakers_; ++s) {
        auto& track = tracks_[std::size_t(s)];
        if (track.pending) {
            emit(*track.pending, out);
            track.pending.reset();
        }
    }
    finalized_ = std::max(finalized_, frames_ + config_.padOffset);
    return out;
}

void SortformerTimeline::close(int speaker, std::int64_t end, std::vector<Segment>& out)
{
    auto& track = tracks_[std::size_t(speaker)];
    Segment padded { speaker, std::max<std::int64_t>(0, *track.openStart - config_.padOnset), end + config_.padOffset };
    track.openStart.reset();
    if (track.pending && padded.start - track.pending->end < config_.minDurationOff) {
        track.pending->end = std::max(track.pending->end, padded.end);
        return;
    }
    if (track.pending) {
        emit(*track.pending, out);
    }
    track.pending = padded;
}

void SortformerTimeline::emit(const Segment& segment, std::vector<Segment>& out) const
{
    if (segment.end - segment.start >= config_.minDurationOn) {
        out.push_back(segment);
    }
}

//! Reports the pending turns nothing can merge into any more and moves the cursor.
void SortformerTimeline::settle(std::vector<Segment>& out)
{
    // The earliest padded start a turn that has not begun yet could have.
    const std::int64_t nextStart = std::max<std::int64_t>(0, frames_ - config_.padOnset);
    std::int64_t cursor = nextStart;
    for (auto& track : tracks_) {
        const std::int64_t following = track.openStart ? std::max<std::int64_t>(0, *track.openStart - config_.padOnset) : nextStart;
        if (track.pending && following - track.pending->end >= config_.minDurationOff) {
            emit(*track.pending, out);
            track.pending.reset();
        }
        if (track.pending) {
            cursor = std::min(cursor, track.pending->start);
        }
        cursor = std::min(cursor, following);
    }
    finalized_ = std::max(finalized_, cursor);
}

std::vector<SortformerTimeline::Segment> SortformerTimeline::tentative() const
{
    std::vector<Segment> out;
    for (int s = 0; s < speakers_; ++s) {
        const auto& track = tracks_[std::size_t(s)];
        if (track.pending) {
            out.push_back(*track.pending);
        }
        if (track.openStart) {
            out.push_back({ s, std::max<std::int64_t>(0, *track.openStart - config_.padOnset), frames_ + config_.padOffset });
        }
    }
    return out;
}

SpeakerSpan SortformerTimeline::span(const Segment& segment) const
{
    const float start = config_.frameDuration * float(segment.start);
    const float end = config_.frameDuration * float(segment.end);
    return { segment.speaker, double(start), double(end) };
}

} // namespace corvane
