#pragma once

#include "Storage/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! One turn of the chat about a meeting; one row of "meeting_chat". The id orders the turns.
struct MeetingChatRecord {
    enum class Role { user, assistant };

    std::optional<std::int64_t> id;
    std::int64_t meetingID = 0;
    Role role = Role::user;
    std::string text; //!< the question or the answer
    Date createdAt;

    bool operator==(const MeetingChatRecord&) const = default;
};

std::string_view rawValue(MeetingChatRecord::Role role);
std::optional<MeetingChatRecord::Role> chatRoleFromRaw(std::string_view raw);

} // namespace corvane
