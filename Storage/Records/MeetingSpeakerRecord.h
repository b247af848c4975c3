#pragma once

#include <cstdint>
#include <string>

namespace corvane {

//! The name the user gave one speaker of a meeting; keyed by (meetingID, speaker).
struct MeetingSpeakerRecord {
    std::int64_t meetingID = 0;
    std::int64_t speaker = 0; //!< as in `MeetingSegmentRecord::speaker`
    std::string name;

    bool operator==(const MeetingSpeakerRecord&) const = default;
};

} // namespace corvane
