#pragma once

#include "Engine/Speech/SpeakerSpan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane {

//! How speaker probabilities become turns, in model frames.
//! Turns are found as the reference post-processing finds them: thresholds, padding and
//! merging of overlaps, then short turns dropped, then short gaps closed.
struct SortformerTimelineConfig {
    float onset = 0.5f;      //!< a turn starts at the first frame above this
    float offset = 0.5f;     //!< and ends at the first frame below this
    int padOnset = 0;        //!< frames added before each turn (never before the start)
    int padOffset = 0;       //!< frames added after each turn
    int minDurationOn = 0;   //!< turns shorter than this (after padding) are dropped
    int minDurationOff = 0;  //!< gaps shorter than this between one speaker's turns are closed
    float frameDuration = 0.08f; //!< seconds per model frame
};

//! Turns per-frame speaker probabilities into speaker turns as the frames arrive. A turn is
//! final once nothing still to come can change it; the cursor is the frame before which
//! every turn has been reported as final.
class SortformerTimeline {
public:
    struct Segment {
        int speaker = 0;
        std::int64_t start = 0; //!< first frame
        std::int64_t end = 0;   //!< one past the last frame
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    SortformerTimeline(int speakers, SortformerTimelineConfig config = {});

    //! Takes the probabilities of the next frames (frames × speakers, row-major) and returns
    //! the segments that became final, in the order they became final.
    std::vector<Segment> append(std::span<const float> probabilities);
    //! Ends the stream: every open turn closes at the last frame. Returns the turns that
    //! became final by that, and leaves nothing tentative.
    std::vector<Segment> finish();

    //! The turns not yet final: merged turns waiting on a gap, and open turns up to now.
    std::vector<Segment> tentative() const;
    //! Frames before this are final: every turn in them has been returned.
    std::int64_t finalizedFrames() const { return finalized_; }
    //! Frames taken so far.
    std::int64_t frames() const { return frames_; }

    //! The turn in seconds: frame duration times frame, multiplied in single precision.
    SpeakerSpan span(const Segment& segment) const;

private:
    struct Track {
        std::optional<std::int64_t> openStart; //!< raw first frame of the turn in progress
        std::optional<Segment> merging;        //!< padded; a later turn may still overlap it
        std::optional<Segment> kept;           //!< long enough; a later turn may still close the gap
    };

    void close(Track& track, int speaker, std::int64_t end, std::vector<Segment>& out);
    void promote(Track& track, std::vector<Segment>& out) const;
    void settle(std::vector<Segment>& out);

    int speakers_;
    SortformerTimelineConfig config_;
    std::vector<Track> tracks_;
    std::int64_t frames_ = 0;
    std::int64_t finalized_ = 0;
};

} // namespace corvane
