#pragma once

#include "Storage/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! The generated notes of a meeting; at most one row per meeting in "meeting_notes".
struct MeetingNotesRecord {
    enum class Status { writing, done, failed };

    std::int64_t meetingID = 0;
    Status status = Status::writing;
    std::string markdown; //!< empty while writing or after a failure
    std::optional<std::string> provider; //!< the text-generation provider that wrote them
    std::optional<std::string> model; //!< the model that wrote them
    Date updatedAt; //!< the time given by the last writer of the row
    std::optional<std::string> failure; //!< why writing failed

    bool operator==(const MeetingNotesRecord&) const = default;
};

std::string_view rawValue(MeetingNotesRecord::Status status);
std::optional<MeetingNotesRecord::Status> notesStatusFromRaw(std::string_view raw);

} // namespace corvane
