#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! One transcript segment of a meeting; one row of the table "meeting_segment".
struct MeetingSegmentRecord {
    //! The lane the segment was heard on: the microphone or the system audio.
    enum class Source { you, them };

    std::optional<std::int64_t> id; //!< row id; absent until inserted
    std::int64_t meetingID = 0;
    Source source = Source::you;
    std::optional<std::int64_t> speaker; //!< speaker number within the meeting; absent when unassigned
    double start = 0; //!< seconds from the start of the meeting
    double end = 0; //!< seconds from the start of the meeting
    std::string text;
    bool isFinal = false; //!< true for segments of the final pass

    bool operator==(const MeetingSegmentRecord&) const = default;
};

std::string_view rawValue(MeetingSegmentRecord::Source source);
std::optional<MeetingSegmentRecord::Source> segmentSourceFromRaw(std::string_view raw);

} // namespace corvane
