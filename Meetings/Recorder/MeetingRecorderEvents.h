#pragma once

#include "Meetings/Recorder/MeetingStopReason.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <functional>

namespace corvane {

//! What the recorder tells its controller. Each closure may be called from any thread.
struct MeetingRecorderEvents {
    using Source = MeetingSegmentRecord::Source;

    std::function<void(Source, float)> level; //!< each level a lane's stream reports, on its capture thread
    std::function<void(Source)> speech; //!< the live pipeline heard speech begin in the lane
    std::function<void()> noCallAudio; //!< a minute of exact zeros from the call after the user spoke; once
    std::function<void()> callAudioHeard; //!< the first non-zero call sample after `noCallAudio`; once
    std::function<void(MeetingStopReason)> failed; //!< `diskFull` or `deviceLost`; once per meeting
    std::function<void(Source)> lost; //!< the lane's stream ended by itself while another runs
    std::function<void(Source, bool)> stalled; //!< the lane's audio stopped (true) or came back (false)
};

} // namespace corvane
