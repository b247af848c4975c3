/*
 * Maps table rows to record structs and back, one set of functions per record type. Readers fetch
 * columns by name, so they work with `SELECT *` whatever the column order, while the insert and
 * update statements bind by position and need their arguments in the order of the placeholders.
 * Enumerations travel as text, through `rawValue` on the way in and `enumeration` on the way out.
 * A new column has to be added to the reader, the insert and, where there is one, the update of
 * its record. The functions open no transaction themselves; callers run them on the connection
 * they hold.
 */
#include "Storage/Records/RecordRows.h"

#include "Storage/Sqlite/RowDecodingError.h"

namespace corvane::RecordRows {

namespace {

// Reads a text column and converts it with the `...FromRaw` function passed in, whose optional
// result also fixes the return type.
template <class FromRaw>
auto enumeration(const Row& row, std::string_view column, FromRaw fromRaw)
{
    const auto raw = row.get<std::string>(column);
    auto value = fromRaw(raw);
    // Unknown text is an error rather than a default, so a damaged row is not passed off as a
    // valid state. A status of "paused" gives: The column status holds an unknown value: "paused".
    if (!value) {
        throw RowDecodingError("The column " + std::string(column) + " holds an unknown value: \"" + raw + "\".");
    }
    return *value;
}

} // namespace

// The application columns are read as optionals because an entry need not have a receiving
// application; the other texts must be present.
DictationRecord dictation(const Row& row)
{
    return DictationRecord {
        .id = row.get<std::optional<std::int64_t>>("id"),
        .createdAt = row.get<Date>("createdAt"),
        .source = enumeration(row, "source", dictationSourceFromRaw),
        .appBundleID = row.get<std::optional<std::string>>("appBundleID"),
        .appName = row.get<std::optional<std::string>>("appName"),
        .text = row.get<std::string>("text"),
        .originalText = row.get<std::string>("originalText"),
        .durationSeconds = row.get<double>("durationSeconds"),
        .wordCount = row.get<std::int64_t>("wordCount"),
        .model = row.get<std::string>("model"),
    };
}

// Usable as the row function for any query that returns every meeting column. `endedAt` is NULL
// until the meeting has an end date and then reads as absent.
MeetingRecord meeting(const Row& row)
{
    return MeetingRecord {
        .id = row.get<std::optional<std::int64_t>>("id"),
        .title = row.get<std::string>("title"),
        .startedAt = row.get<Date>("startedAt"),
        .endedAt = row.get<std::optional<Date>>("endedAt"),
        .status = enumeration(row, "status", meetingStatusFromRaw),
        .finalPassAttempts = row.get<std::int64_t>("finalPassAttempts"),
        .hadSystemAudio = row.get<bool>("hadSystemAudio"),
    };
}

// A NULL speaker becomes an absent one, which keeps "unassigned" distinct from speaker number 0.
MeetingSegmentRecord segment(const Row& row)
{
    return MeetingSegmentRecord {
        .id = row.get<std::optional<std::int64_t>>("id"),
        .meetingID = row.get<std::int64_t>("meetingID"),
        .source = enumeration(row, "source", segmentSourceFromRaw),
        .speaker = row.get<std::optional<std::int64_t>>("speaker"),
        .start = row.get<double>("start"),
        .end = row.get<double>("end"),
        .text = row.get<std::string>("text"),
        .isFinal = row.get<bool>("isFinal"),
    };
}

// There is no id to read: the meeting and speaker numbers together are the key that `update` uses
// to find the row.
MeetingSpeakerRecord speaker(const Row& row)
{
    return MeetingSpeakerRecord {
        .meetingID = row.get<std::int64_t>("meetingID"),
        .speaker = row.get<std::int64_t>("speaker"),
        .name = row.get<std::string>("name"),
    };
}

// Provider, model and failure can be NULL, for instance in a row first created by
// `MeetingStore::notesWriting`, which does not set them. Markdown is not optional, so that method
// stores '' instead.
MeetingNotesRecord notes(const Row& row)
{
    return MeetingNotesRecord {
        .meetingID = row.get<std::int64_t>("meetingID"),
        .status = enumeration(row, "status", notesStatusFromRaw),
        .markdown = row.get<std::string>("markdown"),
        .provider = row.get<std::optional<std::string>>("provider"),
        .model = row.get<std::optional<std::string>>("model"),
        .updatedAt = row.get<Date>("updatedAt"),
        .failure = row.get<std::optional<std::string>>("failure"),
    };
}

// An unknown role throws through `enumeration`, and with it the whole fetch fails rather than
// skipping the turn.
MeetingChatRecord chat(const Row& row)
{
    return MeetingChatRecord {
        .id = row.get<std::optional<std::int64_t>>("id"),
        .meetingID = row.get<std::int64_t>("meetingID"),
        .role = enumeration(row, "role", chatRoleFromRaw),
        .text = row.get<std::string>("text"),
        .createdAt = row.get<Date>("createdAt"),
    };
}

VocabularyEntry vocabulary(const Row& row)
{
    return VocabularyEntry {
        .id = row.get<std::optional<std::int64_t>>("id"),
        .term = row.get<std::string>("term"),
        .soundsLike = row.get<std::string>("soundsLike"),
    };
}

// An absent id is bound as NULL, which makes SQLite assign one; an id that is set is stored as
// given. The other inserts with an id work the same way.
std::int64_t insert(Connection& connection, const DictationRecord& r)
{
    connection.execute("INSERT INTO dictation (id, createdAt, source, appBundleID, appName, text, originalText, "
                       "durationSeconds, wordCount, model) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       r.id, r.createdAt, rawValue(r.source), r.appBundleID, r.appName, r.text, r.originalText,
                       r.durationSeconds, r.wordCount, r.model);
    // Must follow the insert directly on the same connection, as another insert in between would
    // replace the value.
    return connection.lastInsertRowID();
}

// Returns the id without writing it into the const record, so callers such as
// `MeetingStore::create` assign it themselves.
std::int64_t insert(Connection& connection, const MeetingRecord& r)
{
    connection.execute("INSERT INTO meeting (id, title, startedAt, endedAt, status, finalPassAttempts, "
                       "hadSystemAudio) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       r.id, r.title, r.startedAt, r.endedAt, rawValue(r.status), r.finalPassAttempts,
                       r.hadSystemAudio);
    return connection.lastInsertRowID();
}

std::int64_t insert(Connection& connection, const MeetingSegmentRecord& r)
{
    // `end` is an SQL keyword and has to be quoted here; the reader asks for the plain name.
    connection.execute("INSERT INTO meeting_segment (id, meetingID, source, speaker, start, \"end\", text, isFinal) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       r.id, r.meetingID, rawValue(r.source), r.speaker, r.start, r.end, r.text, r.isFinal);
    return connection.lastInsertRowID();
}

std::int64_t insert(Connection& connection, const MeetingChatRecord& r)
{
    connection.execute("INSERT INTO meeting_chat (id, meetingID, role, text, createdAt) VALUES (?, ?, ?, ?, ?)", r.id,
                       r.meetingID, rawValue(r.role), r.text, r.createdAt);
    return connection.lastInsertRowID();
}

std::int64_t insert(Connection& connection, const VocabularyEntry& r)
{
    connection.execute("INSERT INTO vocabulary (id, term, soundsLike) VALUES (?, ?, ?)", r.id, r.term, r.soundsLike);
    return connection.lastInsertRowID();
}

// Returns nothing because the key is already in the record. A row with the same key has to be
// updated or deleted first, as `MeetingStore::setSpeakerName` does by trying `update` before this.
void insert(Connection& connection, const MeetingSpeakerRecord& r)
{
    connection.execute("INSERT INTO meeting_speaker (meetingID, speaker, name) VALUES (?, ?, ?)", r.meetingID,
                       r.speaker, r.name);
}

// Plain insert without conflict handling; `MeetingStore::notesDone` calls it only after `update`
// found no row for the meeting.
void insert(Connection& connection, const MeetingNotesRecord& r)
{
    connection.execute("INSERT INTO meeting_notes (meetingID, status, markdown, provider, model, updatedAt, failure) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)",
                       r.meetingID, rawValue(r.status), r.markdown, r.provider, r.model, r.updatedAt, r.failure);
}

// True when a row had this id. SQLite counts matched rows, so writing identical values still gives
// true and does not look like a missing row.
bool update(Connection& connection, const DictationRecord& r)
{
    // The id belongs to the `WHERE` clause and so is bound last, unlike in the inserts, where it
    // comes first.
    return connection.execute("UPDATE dictation SET createdAt = ?, source = ?, appBundleID = ?, appName = ?, "
                              "text = ?, originalText = ?, durationSeconds = ?, wordCount = ?, model = ? WHERE id = ?",
                              r.createdAt, rawValue(r.source), r.appBundleID, r.appName, r.text, r.originalText,
                              r.durationSeconds, r.wordCount, r.model, r.id)
        > 0;
}

// Overwrites every column but the id, so the record should come from a recent read. An absent id
// matches no row and gives false.
bool update(Connection& connection, const MeetingRecord& r)
{
    return connection.execute("UPDATE meeting SET title = ?, startedAt = ?, endedAt = ?, status = ?, "
                              "finalPassAttempts = ?, hadSystemAudio = ? WHERE id = ?",
                              r.title, r.startedAt, r.endedAt, rawValue(r.status), r.finalPassAttempts,
                              r.hadSystemAudio, r.id)
        > 0;
}

bool update(Connection& connection, const VocabularyEntry& r)
{
    return connection.execute("UPDATE vocabulary SET term = ?, soundsLike = ? WHERE id = ?", r.term, r.soundsLike,
                              r.id)
        > 0;
}

// Only the name can change; both key parts sit in the `WHERE` clause. False tells the caller to
// insert instead.
bool update(Connection& connection, const MeetingSpeakerRecord& r)
{
    return connection.execute("UPDATE meeting_speaker SET name = ? WHERE meetingID = ? AND speaker = ?", r.name,
                              r.meetingID, r.speaker)
        > 0;
}

// Absent optionals are bound as NULL and erase what was stored, which is how finished notes lose
// an earlier failure text.
bool update(Connection& connection, const MeetingNotesRecord& r)
{
    return connection.execute("UPDATE meeting_notes SET status = ?, markdown = ?, provider = ?, model = ?, "
                              "updatedAt = ?, failure = ? WHERE meetingID = ?",
                              rawValue(r.status), r.markdown, r.provider, r.model, r.updatedAt, r.failure, r.meetingID)
        > 0;
}

} // namespace corvane::RecordRows
