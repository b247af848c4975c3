#pragma once

#include "Engine/Speech/SpeakerSpan.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! Turns a diarizer's arbitrary speaker ids into the speaker numbers transcript segments carry:
//! 1, 2, 3 … in the order speakers first appear. A plain value owned by one user at a time (the
//! live pipeline for one meeting, or a local of the final pass); never shared between threads.
struct SpeakerAssigner {
    //! Every span given to `add`, in the order received; nothing is ever removed.
    std::vector<SpeakerSpan> spans;
    //! Diarizer id → speaker number. A number once given never changes; the numbers given are
    //! always 1 to the size of the map.
    std::map<std::int64_t, std::int64_t> numbers;

    //! Keeps `newSpans` and numbers their unseen ids by start time (ties keep their order).
    void add(const std::vector<SpeakerSpan>& newSpans);

    //! The number of the speaker with the most overlap with [from, to] (ties: the smaller
    //! diarizer id); none when no span overlaps it for a positive time, or when the winner covers
    //! less than `minOverlap` × (to − from).
    std::optional<std::int64_t> speaker(double from, double to, double minOverlap) const;

    //! The times, increasing, at which the speaker changes: the middle of the gap between two
    //! runs, or of their overlap. Spans inside the current run and interjections that start in
    //! it and end at most 0.5 s after it don't break the run.
    static std::vector<double> changePoints(std::vector<SpeakerSpan> spans);

    //! Carries the names the user gave to live speakers (live number → name) over to the final
    //! speaker numbers by "them" overlap: each name goes to the final speaker it overlaps most;
    //! a final speaker keeps the name of the smaller live number unless a later one overlaps it
    //! strictly longer. Final speakers that win no name are absent.
    static std::map<std::int64_t, std::string> carryNames(const std::map<std::int64_t, std::string>& names,
                                                          const std::vector<MeetingSegmentRecord>& live,
                                                          const std::vector<MeetingSegmentRecord>& final);
};

} // namespace corvane
