#pragma once

#include "Meetings/FinalPass/FinalPassDependencies.h"
#include "Meetings/FinalPass/FinalPassRunner.h"
#include "Meetings/Files/PCMReader.h"
#include "Meetings/Files/PCMWriter.h"
#include "Storage/AppDatabase.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::test {

//! What a runner reported through `onProgress`, with a wait for a meeting's turn to end.
class ProgressLog {
public:
    void operator()(std::int64_t id, std::optional<double> fraction)
    {
        std::lock_guard guard(lock_);
        events_.emplace_back(id, fraction);
        changed_.notify_all();
    }

    std::vector<std::pair<std::int64_t, std::optional<double>>> events() const
    {
        std::lock_guard guard(lock_);
        return events_;
    }

    //! The fractions reported for `id`, its end (none) included.
    std::vector<std::optional<double>> of(std::int64_t id) const
    {
        std::vector<std::optional<double>> fractions;
        for (const auto& [meeting, fraction] : events()) {
            if (meeting == id) {
                fractions.push_back(fraction);
            }
        }
        return fractions;
    }

    //! Waits until `id`'s turn has ended `times` times in all; false after 20 s.
    bool waitForEnd(std::int64_t id, int times = 1) const
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] {
            int ends = 0;
            for (const auto& [meeting, fraction] : events_) {
                ends += meeting == id && !fraction ? 1 : 0;
            }
            return ends >= times;
        });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::int64_t, std::optional<double>>> events_;
};

//! A real database and meetings folder in a temporary folder, and meetings made in them.
struct MeetingsOnDisk {
    using Source = MeetingSegmentRecord::Source;

    TempDir dir;
    std::shared_ptr<AppDatabase> db = AppDatabase::open(dir / "Corvane.sqlite");
    MeetingStore store { db };
    MeetingFiles files { dir / "Meetings" };

    //! A meeting an earlier process stopped, one hour ago, in `status`.
    std::int64_t meeting(MeetingRecord::Status status = MeetingRecord::Status::finishing, int minutesAgo = 60)
    {
        auto record = store.create("Weekly", std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo),
                                   true, {});
        record.status = status;
        if (status != MeetingRecord::Status::recording) {
            record.endedAt = record.startedAt + std::chrono::minutes(30);
        }
        store.update(record);
        return *record.id;
    }

    //! Writes a lane file of `samples`.
    void lane(std::int64_t id, Source source, const std::vector<float>& samples)
    {
        files.createFolder(id);
        PCMWriter writer(files.audioURL(id, source));
        writer.write(samples);
        writer.close();
    }

    //! A lane of `seconds` at a constant level.
    void lane(std::int64_t id, Source source, double seconds, float level)
    {
        lane(id, source, std::vector<float>(static_cast<std::size_t>(seconds * 16000), level));
    }

    MeetingSegmentRecord live(std::int64_t id, Source source, std::optional<std::int64_t> speaker, double start,
                              double end, const std::string& text)
    {
        MeetingSegmentRecord line;
        line.meetingID = id;
        line.source = source;
        line.speaker = speaker;
        line.start = start;
        line.end = end;
        line.text = text;
        return store.insertSegment(line);
    }
};

} // namespace corvane::test
