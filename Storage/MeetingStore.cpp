/*
 * Turns each operation on meetings, transcripts, speaker names, notes and chat into one read or
 * write closure handed to the database writer, with record mapping left to `RecordRows`. Writes
 * capture what the notification needs, leave the closure, and then call `postDidChange`, so an
 * exception from the closure skips the post. Operations that touch several rows keep them in a
 * single closure, which is why readers see them together. The object itself holds just the shared
 * database pointer, so its methods are const even when they change stored data.
 */
#include "Storage/MeetingStore.h"

#include "Base/NotificationCenter.h"
#include "Storage/Records/RecordRows.h"
#include "Storage/Sqlite/DatabaseWriter.h"
#include "Storage/Sqlite/RecordNotFound.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane {

// Observers match on these exact texts; the key pairs with the `std::int64_t` that `postDidChange`
// puts in the user info.
const std::string MeetingStore::didChange = "Corvane.MeetingStore.didChange";
const std::string MeetingStore::meetingIDKey = "meetingID";

namespace {

//! `text` without the white space and line breaks (Unicode White_Space) at both ends.
std::string trimmedOfWhiteSpace(const std::string& text)
{
    // ICU's UTF-8 macros work on unsigned bytes with `int32_t` offsets, so the text is viewed that
    // way instead of being copied. For the six bytes of " \tAna\n" the first loop stops at start
    // 2, the second at end 5, and `substr(2, 3)` gives "Ana".
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // `U8_NEXT` yields a negative value for ill-formed UTF-8. Such bytes count as content:
        // trimming stops there and they stay in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        // Advances by the whole code point just read, so a multi-byte space is dropped entirely
        // and never cut in the middle.
        start = next;
    }
    int32_t end = length;
    // Bounded by `start`, not 0: for text that is all white space the first loop has already
    // reached `length`, this one does not run, and the result is empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(std::size_t(start), std::size_t(end - start));
}

} // namespace

void MeetingStore::postDidChange(std::int64_t meetingID) const
{
    // The database pointer is the notification's object, so an observer can tell stores on
    // different databases apart. Call this only after `write` has returned; an observer that reads
    // from inside the post then finds the new state.
    NotificationCenter::shared().post(didChange, db_.get(), { { meetingIDKey, std::int64_t(meetingID) } });
}

MeetingRecord MeetingStore::create(const std::string& title, Date startedAt, bool hadSystemAudio,
                                   const std::vector<std::string>& invited) const
{
    auto meeting = db_->writer().write([&](Connection& connection) {
        // A new meeting starts in `recording` with no end date and no final-pass attempts; the id
        // stays absent until the insert below supplies it.
        MeetingRecord record { .id = std::nullopt,
                               .title = title,
                               .startedAt = startedAt,
                               .endedAt = std::nullopt,
                               .status = MeetingRecord::Status::recording,
                               .finalPassAttempts = 0,
                               .hadSystemAudio = hadSystemAudio };
        record.id = RecordRows::insert(connection, record);
        // Names go in one at a time so that their row ids follow the given order, which `invited`
        // relies on. This needs `record.id` set first, since each row refers to the meeting; an
        // empty list adds no rows.
        for (const auto& name : invited) {
            connection.execute("INSERT INTO meeting_invited (meetingID, name) VALUES (?, ?)", *record.id, name);
        }
        return record;
    });
    postDidChange(*meeting.id);
    return meeting;
}

std::vector<std::string> MeetingStore::invited(std::int64_t meetingID) const
{
    return db_->writer().read([&](Connection& connection) {
        // Sorting by row id gives back the insertion order of `create`; the names themselves carry
        // no position.
        return connection.fetchAll("SELECT name FROM meeting_invited WHERE meetingID = ? ORDER BY id",
                                   [](const Row& row) { return row.get<std::string>(0); }, meetingID);
    });
}

std::optional<MeetingRecord> MeetingStore::meeting(std::int64_t id) const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchOne("SELECT * FROM meeting WHERE id = ?", RecordRows::meeting, id);
    });
}

std::vector<MeetingRecord> MeetingStore::all() const
{
    return db_->writer().read([&](Connection& connection) {
        // The id breaks ties between meetings with the same start, so the order stays the same
        // from call to call.
        return connection.fetchAll("SELECT * FROM meeting ORDER BY startedAt DESC, id DESC", RecordRows::meeting);
    });
}

std::vector<MeetingRecord> MeetingStore::meetingsWithStatus(MeetingRecord::Status status) const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchAll("SELECT * FROM meeting WHERE status = ? ORDER BY startedAt ASC, id ASC",
                                   RecordRows::meeting, rawValue(status));
    });
}

void MeetingStore::update(const MeetingRecord& meeting) const
{
    // Checked before the write because `id = NULL` matches no row in SQL, and because
    // `*meeting.id` below needs a value.
    if (!meeting.id) {
        throw RecordNotFound("meeting", "NULL");
    }
    db_->writer().write([&](Connection& connection) {
        // No matching row means the meeting was removed since the caller read it. Throwing from
        // inside the closure also keeps the notification from being posted.
        if (!RecordRows::update(connection, meeting)) {
            throw RecordNotFound("meeting", std::to_string(*meeting.id));
        }
    });
    postDidChange(*meeting.id);
}

void MeetingStore::rename(std::int64_t id, const std::string& title) const
{
    // Touches the title alone, so other columns changed since the caller's last read survive,
    // whereas `update` would write back the whole record. An unknown id changes nothing, raises no
    // `RecordNotFound` and still posts.
    db_->writer().write(
        [&](Connection& connection) { connection.execute("UPDATE meeting SET title = ? WHERE id = ?", title, id); });
    postDidChange(id);
}

void MeetingStore::remove(std::int64_t id) const
{
    // The statement names only the meeting table; removing the rows that hang off the meeting
    // rests on the database schema, so a new dependent table has to take part there.
    db_->writer().write([&](Connection& connection) { connection.execute("DELETE FROM meeting WHERE id = ?", id); });
    postDidChange(id);
}

MeetingSegmentRecord MeetingStore::insertSegment(const MeetingSegmentRecord& segment) const
{
    auto inserted = db_->writer().write([&](Connection& connection) {
        // The argument is const, so a copy receives the row id and goes back to the caller. An id
        // already present in the argument is inserted as given, unlike in `replaceTranscript`.
        MeetingSegmentRecord copy = segment;
        copy.id = RecordRows::insert(connection, copy);
        return copy;
    });
    postDidChange(inserted.meetingID);
    return inserted;
}

void MeetingStore::deleteSegment(std::int64_t segmentID) const
{
    auto meetingID = db_->writer().write([&](Connection& connection) {
        // The owner has to be read before the delete, because the row is the only link from the
        // segment to its meeting. Both run in one transaction, so the two statements see the same
        // row.
        auto owner = connection.fetchOne("SELECT meetingID FROM meeting_segment WHERE id = ?",
                                         [](const Row& row) { return row.get<std::int64_t>(0); }, segmentID);
        connection.execute("DELETE FROM meeting_segment WHERE id = ?", segmentID);
        return owner;
    });
    // Empty when no segment had that id; there is then no meeting to report.
    if (meetingID) {
        postDidChange(*meetingID);
    }
}

std::vector<MeetingSegmentRecord> MeetingStore::segments(std::int64_t meetingID) const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchAll("SELECT * FROM meeting_segment WHERE meetingID = ? ORDER BY start ASC, id ASC",
                                   RecordRows::segment, meetingID);
    });
}

std::map<std::int64_t, std::string> MeetingStore::speakerNames(std::int64_t meetingID) const
{
    return db_->writer().read([&](Connection& connection) {
        std::map<std::int64_t, std::string> names;
        for (auto& speaker :
             connection.fetchAll("SELECT * FROM meeting_speaker WHERE meetingID = ?", RecordRows::speaker, meetingID)) {
            // The rows are a temporary list owned by this loop, so names can be moved out. A
            // speaker without a name has no entry, and callers must expect missing keys.
            names.emplace(speaker.speaker, std::move(speaker.name));
        }
        return names;
    });
}

std::map<std::int64_t, std::vector<std::string>> MeetingStore::allSpeakerNames() const
{
    return db_->writer().read([&](Connection& connection) {
        std::map<std::int64_t, std::vector<std::string>> names;
        for (auto& speaker : connection.fetchAll("SELECT * FROM meeting_speaker ORDER BY speaker ASC", RecordRows::speaker)) {
            // `[]` creates a meeting's list at its first name, so meetings without named speakers
            // are absent. The query sorts by speaker across meetings, which leaves every list in
            // speaker order: speakers 0 "Ana" and 1 "Ben" of meeting 7 give 7 → ["Ana", "Ben"].
            names[speaker.meetingID].push_back(std::move(speaker.name));
        }
        return names;
    });
}

void MeetingStore::setSpeakerName(std::int64_t meetingID, std::int64_t speaker, const std::string& name) const
{
    const std::string trimmed = trimmedOfWhiteSpace(name);
    db_->writer().write([&](Connection& connection) {
        // Decided on the trimmed text, so a name of blanks alone also clears the stored one.
        // Returning here leaves just the closure; the notification below is still posted.
        if (trimmed.empty()) {
            connection.execute("DELETE FROM meeting_speaker WHERE meetingID = ? AND speaker = ?", meetingID, speaker);
            return;
        }
        const MeetingSpeakerRecord record { meetingID, speaker, trimmed };
        // Update first, insert only when no row matched, which keeps one row per (meetingID,
        // speaker). The shared transaction keeps another writer from adding the row between the
        // two steps.
        if (!RecordRows::update(connection, record)) {
            RecordRows::insert(connection, record);
        }
    });
    postDidChange(meetingID);
}

void MeetingStore::replaceTranscript(std::int64_t meetingID, const std::vector<MeetingSegmentRecord>& segments,
                                     const std::map<std::int64_t, std::string>& names) const
{
    db_->writer().write([&](Connection& connection) {
        // Old rows go before new ones arrive; in the reverse order these deletes would take the
        // new rows too, and speaker keys present in both sets would clash.
        connection.execute("DELETE FROM meeting_segment WHERE meetingID = ?", meetingID);
        connection.execute("DELETE FROM meeting_speaker WHERE meetingID = ?", meetingID);
        for (const auto& segment : segments) {
            MeetingSegmentRecord copy = segment;
            // Passed segments may carry ids from earlier rows; clearing them makes each one a new
            // row with a fresh id. Their `meetingID` is kept as given, so callers must have set it
            // to this meeting.
            copy.id.reset();
            RecordRows::insert(connection, copy);
        }
        for (const auto& [speaker, name] : names) {
            RecordRows::insert(connection, MeetingSpeakerRecord { meetingID, speaker, name });
        }
        // Part of the same transaction, so a meeting is not seen as done while its old transcript
        // is still in place.
        connection.execute("UPDATE meeting SET status = ? WHERE id = ?", rawValue(MeetingRecord::Status::done),
                           meetingID);
    });
    postDidChange(meetingID);
}

std::optional<MeetingNotesRecord> MeetingStore::notes(std::int64_t meetingID) const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchOne("SELECT * FROM meeting_notes WHERE meetingID = ?", RecordRows::notes, meetingID);
    });
}

std::vector<MeetingNotesRecord> MeetingStore::notesWithStatus(MeetingNotesRecord::Status status) const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchAll("SELECT * FROM meeting_notes WHERE status = ? ORDER BY updatedAt ASC, meetingID ASC",
                                   RecordRows::notes, rawValue(status));
    });
}

void MeetingStore::notesWriting(std::int64_t meetingID, Date time) const
{
    db_->writer().write([&](Connection& connection) {
        // `excluded` is the row the insert would have added. The empty markdown is therefore used
        // for a first row only; on conflict just status and time are taken from it, and earlier
        // notes stay readable during a rewrite.
        connection.execute("INSERT INTO meeting_notes (meetingID, status, markdown, updatedAt) VALUES (?, ?, '', ?)\n"
                           "ON CONFLICT(meetingID) DO UPDATE SET status = excluded.status, updatedAt = excluded.updatedAt",
                           meetingID, rawValue(MeetingNotesRecord::Status::writing), time);
    });
    postDidChange(meetingID);
}

void MeetingStore::notesDone(std::int64_t meetingID, const std::string& markdown, const std::string& provider,
                             const std::string& model, Date time) const
{
    db_->writer().write([&](Connection& connection) {
        // A complete record, so the update overwrites every non-key column; the trailing
        // `std::nullopt` is what clears an earlier failure.
        const MeetingNotesRecord record { meetingID, MeetingNotesRecord::Status::done, markdown, provider, model, time,
                                          std::nullopt };
        if (!RecordRows::update(connection, record)) {
            RecordRows::insert(connection, record);
        }
    });
    postDidChange(meetingID);
}

void MeetingStore::notesFailed(std::int64_t meetingID, Date time, const std::string& failure) const
{
    db_->writer().write([&](Connection& connection) {
        // Same upsert as in `notesWriting`, but the conflict branch also takes the failure text.
        // Markdown is left out of that branch so a failed rewrite does not erase earlier notes.
        connection.execute(
            "INSERT INTO meeting_notes (meetingID, status, markdown, updatedAt, failure) VALUES (?, ?, '', ?, ?)\n"
            "ON CONFLICT(meetingID) DO UPDATE SET\n"
            "  status = excluded.status, updatedAt = excluded.updatedAt, failure = excluded.failure",
            meetingID, rawValue(MeetingNotesRecord::Status::failed), time, failure);
    });
    postDidChange(meetingID);
}

void MeetingStore::editNotes(std::int64_t meetingID, const std::string& markdown) const
{
    db_->writer().write([&](Connection& connection) {
        // Status and `updatedAt` stay as they are, so an edit does not move the notes in
        // `notesWithStatus`. Without a notes row nothing is stored, yet the notification is
        // posted.
        connection.execute("UPDATE meeting_notes SET markdown = ? WHERE meetingID = ?", markdown, meetingID);
    });
    postDidChange(meetingID);
}

std::string MeetingStore::ownNotes(std::int64_t meetingID) const
{
    return db_->writer().read([&](Connection& connection) {
        // A missing row and a stored empty text both come back as "", so callers cannot tell them
        // apart.
        return connection
            .fetchOne("SELECT text FROM meeting_own_notes WHERE meetingID = ?",
                      [](const Row& row) { return row.get<std::string>(0); }, meetingID)
            .value_or("");
    });
}

void MeetingStore::setOwnNotes(std::int64_t meetingID, const std::string& text) const
{
    db_->writer().write([&](Connection& connection) {
        // Replaces the meeting's whole row, so the text passed must be the full notes, not an
        // addition.
        connection.execute("INSERT OR REPLACE INTO meeting_own_notes (meetingID, text) VALUES (?, ?)", meetingID, text);
    });
}

std::vector<MeetingChatRecord> MeetingStore::chat(std::int64_t meetingID) const
{
    return db_->writer().read([&](Connection& connection) {
        // Turns are ordered by id rather than `createdAt`, so the times passed to `appendChat` do
        // not affect their order.
        return connection.fetchAll("SELECT * FROM meeting_chat WHERE meetingID = ? ORDER BY id ASC", RecordRows::chat,
                                   meetingID);
    });
}

MeetingChatRecord MeetingStore::appendChat(std::int64_t meetingID, MeetingChatRecord::Role role,
                                           const std::string& text, Date time) const
{
    auto turn = db_->writer().write([&](Connection& connection) {
        MeetingChatRecord record { std::nullopt, meetingID, role, text, time };
        // The returned turn carries its new id, so a caller can place it without reading the chat
        // again.
        record.id = RecordRows::insert(connection, record);
        return record;
    });
    postDidChange(meetingID);
    return turn;
}

void MeetingStore::clearChat(std::int64_t meetingID) const
{
    db_->writer().write(
        [&](Connection& connection) { connection.execute("DELETE FROM meeting_chat WHERE meetingID = ?", meetingID); });
    // Posted even if the chat was already empty.
    postDidChange(meetingID);
}

} // namespace corvane
