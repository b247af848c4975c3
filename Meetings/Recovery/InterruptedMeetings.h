#pragma once

#include "Meetings/Files/MeetingFiles.h"
#include "Storage/MeetingStore.h"

#include <cstdint>
#include <vector>

namespace corvane {

//! Meetings the process left recording (a crash or a kill): each becomes `finishing`, ended
//! at its start plus the recorded length, so that the final pass takes its audio.
struct InterruptedMeetings {
    //! Marks every `recording` meeting that started before `startedBefore` (by default all:
    //! a running process passes its launch, so that its own meeting is left recording); their
    //! ids. Throws the store's error.
    static std::vector<std::int64_t> mark(const MeetingStore& store, const MeetingFiles& files,
                                          Date startedBefore = Date::max());
};

} // namespace corvane
