#pragma once

#include <string_view>

namespace corvane {

//! Why a meeting ended; the recorder itself raises only `diskFull` and `deviceLost`.
enum class MeetingStopReason { user, silence, sleep, quit, diskFull, deviceLost };

//! The case name, as log lines print it.
constexpr std::string_view name(MeetingStopReason reason)
{
    switch (reason) {
    case MeetingStopReason::user: return "user";
    case MeetingStopReason::silence: return "silence";
    case MeetingStopReason::sleep: return "sleep";
    case MeetingStopReason::quit: return "quit";
    case MeetingStopReason::diskFull: return "diskFull";
    case MeetingStopReason::deviceLost: return "deviceLost";
    }
    return "user";
}

} // namespace corvane
