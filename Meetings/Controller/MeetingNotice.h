#pragma once

#include <cstdint>

namespace corvane {

//! What the meeting controller tells the interface; only `saved` carries a meeting id.
struct MeetingNotice {
    enum class Kind {
        saved, //!< the meeting was saved (no banner)
        speechModelNotReady, //!< a start was refused: the speech model is not ready
        notEnoughDisk, //!< a start was refused: too little free disk
        startFailed, //!< a start failed
        micOnly, //!< only the microphone lane records
        callOnly, //!< only the system-audio lane records
        noCallAudio, //!< the call delivers no audio
        stoppedForSilence, //!< the meeting stopped after the silence limit
        diskFull, //!< the meeting stopped because writing its audio failed
        firstMeeting, //!< the user's first meeting
    };

    Kind kind = Kind::saved;
    std::int64_t meetingID = 0; //!< for `saved` only

    static MeetingNotice saved(std::int64_t id) { return { Kind::saved, id }; }
    constexpr MeetingNotice() = default;
    constexpr MeetingNotice(Kind kind, std::int64_t id = 0) : kind(kind), meetingID(kind == Kind::saved ? id : 0) {}

    bool operator==(const MeetingNotice&) const = default;
};

} // namespace corvane
