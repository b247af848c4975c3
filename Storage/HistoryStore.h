#pragma once

#include "Storage/AppDatabase.h"
#include "Storage/AppRef.h"
#include "Storage/HistoryRetention.h"
#include "Storage/Records/DictationRecord.h"
#include "Storage/WeekCalendar.h"
#include "Storage/WeekStats.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! The dictation history: saves, lists, searches, deletes and prunes `DictationRecord`s.
//! Every operation is synchronous, thread-safe, runs in one read or one write transaction
//! and throws the database's error (`corvane::Error`). After a committed write that changed
//! the history, "Corvane.HistoryStore.didChange" is posted on the calling thread with the
//! `AppDatabase` as object and no user info; a failed write posts nothing.
class HistoryStore {
public:
    //! "Corvane.HistoryStore.didChange".
    static const std::string didChange;

    explicit HistoryStore(std::shared_ptr<AppDatabase> db) : db_(std::move(db)) {}

    //! Updates the row of the record's id, or inserts it when it has no id or its row is
    //! gone; returns the record with its id. Always posts.
    DictationRecord save(const DictationRecord& record) const;
    //! The newest record, or none when the history is empty.
    std::optional<DictationRecord> latest() const;
    //! At most `limit` records, newest first (ties: higher id first), of one source or both.
    std::vector<DictationRecord> recent(std::int64_t limit, std::optional<DictationRecord::Source> source) const;
    //! Records whose text holds, for every word of `query`, a word starting with it, and that
    //! came from `bundleID` when given; newest first. A query without words ("", "...", "…")
    //! applies no text condition. Typed text never becomes full-text query syntax.
    std::vector<DictationRecord> search(const std::optional<std::string>& query,
                                        const std::optional<std::string>& bundleID) const;
    //! The applications that occur in history, ordered by name without regard to ASCII case.
    std::vector<AppRef> apps() const;
    //! Deletes one record; posts only when a row was deleted.
    void remove(std::int64_t id) const;
    //! Deletes every record; posts only when a row was deleted.
    void removeAll() const;
    //! Deletes what `retention` no longer keeps at `now` (strictly older than now minus its
    //! interval, to the millisecond; every row for `off`; nothing for `forever`). Posts only
    //! when a row was deleted.
    void prune(HistoryRetention retention, Date now) const;
    //! The number of rows `prune` would delete now.
    std::int64_t countToPrune(HistoryRetention retention, Date now) const;
    //! This week's dictations (not transcribed files), the week as `calendar` sees it.
    WeekStats weekStats(Date now, const WeekCalendar& calendar) const;

    const std::shared_ptr<AppDatabase>& database() const { return db_; }

private:
    void postDidChange() const;

    std::shared_ptr<AppDatabase> db_;
};

} // namespace corvane
