#pragma once

#include "Storage/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! One meeting; one row of the table "meeting".
struct MeetingRecord {
    //! Where the meeting is in its life; stored as the case name.
    enum class Status { recording, finishing, done };

    std::optional<std::int64_t> id; //!< row id; absent until inserted; the meeting's identity
    std::string title;
    Date startedAt; //!< when recording started
    std::optional<Date> endedAt; //!< absent while recording
    Status status = Status::recording;
    std::int64_t finalPassAttempts = 0; //!< final-pass attempts counted by the meetings subsystem
    bool hadSystemAudio = false; //!< whether the system-audio lane was recorded

    bool operator==(const MeetingRecord&) const = default;
};

std::string_view rawValue(MeetingRecord::Status status);
std::optional<MeetingRecord::Status> meetingStatusFromRaw(std::string_view raw);

} // namespace corvane
