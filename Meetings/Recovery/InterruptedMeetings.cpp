/*
 * Takes the store's recording meetings one by one, sets the new status and an end time computed
 * from the files' duration, and saves each.
 */
#include "Meetings/Recovery/InterruptedMeetings.h"

#include <chrono>

namespace corvane {

std::vector<std::int64_t> InterruptedMeetings::mark(const MeetingStore& store, const MeetingFiles& files,
                                                    Date startedBefore)
{
    std::vector<std::int64_t> marked;
    for (auto meeting : store.meetingsWithStatus(MeetingRecord::Status::recording)) {
        // The bound is exclusive: a meeting that started exactly at startedBefore also stays as it
        // is.
        if (meeting.startedAt >= startedBefore) {
            continue;
        }
        const auto id = *meeting.id;
        const auto recorded = std::chrono::duration<double>(files.duration(id));
        meeting.status = MeetingRecord::Status::finishing;
        meeting.endedAt = meeting.startedAt + std::chrono::duration_cast<Date::duration>(recorded);
        store.update(meeting);
        marked.push_back(id);
    }
    return marked;
}

} // namespace corvane
