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
    for (std::int64_t f = 0; f < count; ++f) {
        for (int s = 0; s < speakers_; ++s) {
            const float p = probabilities[std::size_t(f * speakers_ + s)];
            auto& track = tracks_[std::size_t(s)];
            if (!track.openStart && p > config_.onset) {
                track.openStart = frames_;
            } else if (track.openStart && p < config_.offset) {
                close(track, s, frames_, out);
            }
        }
        ++frames_;
        // A turn that no later frame can join is passed on at once, so that at most one
        // turn per speaker waits in each stage.
        settle(out);
    }
    return out;
}

std::vector<SortformerTimeline::Segment> SortformerTimeline::finish()
{
    std::vector<Segment> out;
    for (int s = 0; s < speakers_; ++s) {
        auto& track = tracks_[std::size_t(s)];
        if (track.openStart) {
            close(track, s, frames_, out);
        }
        promote(track, out);
    }
    for (auto& track : tracks_) {
        if (track.kept) {
            out.push_back(*track.kept);
            track.kept.reset();
        }
    }
    finalized_ = std::max(finalized_, frames_ + config_.padOffset);
    return out;
}

//! The turn in progress ends at `end`: padded, and joined to the previous one if they overlap.
void SortformerTimeline::close(Track& track, int speaker, std::int64_t end, std::vector<Segment>& out)
{
    Segment padded { speaker, std::max<std::int64_t>(0, *track.openStart - config_.padOnset), end + config_.padOffset };
    track.openStart.reset();
    if (track.merging && track.merging->end >= padded.start) {
        track.merging->end = std::max(track.merging->end, padded.end);
        return;
    }
    promote(track, out);
    track.merging = padded;
}

//! The merged turn is complete: dropped when short, else kept, closing a short gap to the
//! turn kept before it; a kept turn it does not join is final.
void SortformerTimeline::promote(Track& track, std::vector<Segment>& out) const
{
    if (!track.merging) {
        return;
    }
    const Segment turn = *track.merging;
    track.merging.reset();
    if (turn.end - turn.start < config_.minDurationOn) {
        return;
    }
    if (track.kept && turn.start - track.kept->end < config_.minDurationOff) {
        track.kept->end = std::max(track.kept->end, turn.end);
        return;
    }
    if (track.kept) {
        out.push_back(*track.kept);
    }
    track.kept = turn;
}

//! Passes on the turns nothing to come can change and moves the cursor.
void SortformerTimeline::settle(std::vector<Segment>& out)
{
    // The earliest padded start of a turn that has not begun yet.
    const std::int64_t nextStart = std::max<std::int64_t>(0, frames_ - config_.padOnset);
    std::int64_t cursor = nextStart;
    for (auto& track : tracks_) {
        const std::int64_t following = track.openStart ? std::max<std::int64_t>(0, *track.openStart - config_.padOnset) : nextStart;
        if (track.merging && track.merging->end < following) {
            promote(track, out);
        }
        const std::int64_t laterStart = track.merging ? track.merging->start : following;
        if (track.kept && laterStart - track.kept->end >= config_.minDurationOff) {
            out.push_back(*track.kept);
            track.kept.reset();
        }
        cursor = std::min(cursor, track.kept ? track.kept->start : laterStart);
    }
    finalized_ = std::max(finalized_, cursor);
}

std::vector<SortformerTimeline::Segment> SortformerTimeline::tentative() const
{
    std::vector<Segment> out;
    for (int s = 0; s < speakers_; ++s) {
        const auto& track = tracks_[std::size_t(s)];
        if (track.kept) {
            out.push_back(*track.kept);
        }
        if (track.merging) {
            out.push_back(*track.merging);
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
