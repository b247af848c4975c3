#pragma once

#include "Storage/Records/MeetingSegmentRecord.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

//! Bracketed times in answers, such as [12:34] or [1:02:03], and the transcript segments they
//! point at.
namespace corvane::Citations {

//! The link scheme of a cited segment, without its colon.
inline constexpr std::string_view scheme = "corvane-cite";

//! One citation in a text: the bytes it covers, brackets included, and the time it names.
struct Citation {
    std::size_t offset = 0;
    std::size_t length = 0;
    double seconds = 0;

    friend bool operator==(const Citation&, const Citation&) = default;
};

//! The citations of `text`, left to right, not overlapping: "[h:mm:ss]" (one or two digits of
//! hours) or "[m:ss]" (one or two digits of minutes), with ASCII digits and seconds below 60.
std::vector<Citation> times(std::string_view text);

//! The index in `segments` of the segment a time points at: the latest one starting at or
//! before it (by whole seconds; the first listed among equal starts), unless the time lies
//! more than 5 s past the last end.
std::optional<std::size_t> segment(double seconds, const std::vector<MeetingSegmentRecord>& segments);

//! "corvane-cite:" and the row id.
std::string link(std::int64_t segmentID);

} // namespace corvane::Citations
