#pragma once

#include "Storage/Records/MeetingSegmentRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace corvane::test {

//! A transcript line of `length` seconds from `start`, not yet stored.
inline MeetingSegmentRecord segment(MeetingSegmentRecord::Source source, std::optional<std::int64_t> speaker,
                                    double start, std::string text, double length = 1)
{
    MeetingSegmentRecord s;
    s.source = source;
    s.speaker = speaker;
    s.start = start;
    s.end = start + length;
    s.text = std::move(text);
    return s;
}

} // namespace corvane::test
