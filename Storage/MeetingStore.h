#pragma once

#include "Storage/AppDatabase.h"
#include "Storage/Date.h"
#include "Storage/Records/MeetingChatRecord.h"
#include "Storage/Records/MeetingNotesRecord.h"
#include "Storage/Records/MeetingRecord.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! Meetings and everything that hangs off them: invited names, transcript segments, speaker
//! names, generated notes, the user's own notes and the chat. Every operation is
//! synchronous, thread-safe and runs in one read (a consistent snapshot) or one write
//! transaction; it throws the database's error (`corvane::Error`). Every write except
//! `setOwnNotes` posts "Corvane.MeetingStore.didChange" after its commit, on the calling
//! thread, with the `AppDatabase` as object and the user info "meetingID" (std::int64_t);
//! a write that throws posts nothing.
class MeetingStore {
public:
    //! "Corvane.MeetingStore.didChange".
    static const std::string didChange;
    //! The user-info key of the affected meeting's id.
    static const std::string meetingIDKey;

    explicit MeetingStore(std::shared_ptr<AppDatabase> db) : db_(std::move(db)) {}

    // Meetings and invited names.

    //! Inserts a recording meeting and its invited names (in the given order) together.
    MeetingRecord create(const std::string& title, Date startedAt, bool hadSystemAudio,
                         const std::vector<std::string>& invited) const;
    //! The invited names in the order given to `create`.
    std::vector<std::string> invited(std::int64_t meetingID) const;
    std::optional<MeetingRecord> meeting(std::int64_t id) const;
    //! Every meeting, newest first (ties: higher id first).
    std::vector<MeetingRecord> all() const;
    //! Meetings in `status`, oldest first.
    std::vector<MeetingRecord> meetingsWithStatus(MeetingRecord::Status status) const;
    //! Writes every column of the record's row; throws `RecordNotFound` when it is gone.
    void update(const MeetingRecord& meeting) const;
    void rename(std::int64_t id, const std::string& title) const;
    //! Deletes the meeting with everything that hangs off it; posts also when there was none.
    void remove(std::int64_t id) const;

    // Transcript and speakers.

    MeetingSegmentRecord insertSegment(const MeetingSegmentRecord& segment) const;
    //! Posts for the segment's meeting, and nothing when the segment does not exist.
    void deleteSegment(std::int64_t segmentID) const;
    //! The meeting's segments by start time (ties: lower id first).
    std::vector<MeetingSegmentRecord> segments(std::int64_t meetingID) const;
    std::map<std::int64_t, std::string> speakerNames(std::int64_t meetingID) const;
    //! For every meeting with named speakers, the names in ascending speaker order.
    std::map<std::int64_t, std::vector<std::string>> allSpeakerNames() const;
    //! Saves the name trimmed of white space; an empty result deletes the speaker's name.
    void setSpeakerName(std::int64_t meetingID, std::int64_t speaker, const std::string& name) const;
    //! Swaps the transcript and speaker names for new ones and marks the meeting done, in one
    //! transaction: a reader sees the old transcript or the new one, never a mixture.
    void replaceTranscript(std::int64_t meetingID, const std::vector<MeetingSegmentRecord>& segments,
                           const std::map<std::int64_t, std::string>& names) const;

    // Notes, own notes and chat.

    std::optional<MeetingNotesRecord> notes(std::int64_t meetingID) const;
    //! Notes in `status`, oldest update first (ties: lower meeting id first).
    std::vector<MeetingNotesRecord> notesWithStatus(MeetingNotesRecord::Status status) const;
    //! Marks the notes as being written; an existing row keeps its text, provider, model and failure.
    void notesWriting(std::int64_t meetingID, Date time) const;
    //! Replaces the notes row with finished notes (failure cleared).
    void notesDone(std::int64_t meetingID, const std::string& markdown, const std::string& provider,
                   const std::string& model, Date time) const;
    //! Marks the notes failed; an existing row keeps its text, provider and model.
    void notesFailed(std::int64_t meetingID, Date time, const std::string& failure) const;
    void editNotes(std::int64_t meetingID, const std::string& markdown) const;
    //! The user's own notes; empty when there are none.
    std::string ownNotes(std::int64_t meetingID) const;
    //! Stores the user's own notes; posts nothing.
    void setOwnNotes(std::int64_t meetingID, const std::string& text) const;
    //! The chat, oldest turn first.
    std::vector<MeetingChatRecord> chat(std::int64_t meetingID) const;
    MeetingChatRecord appendChat(std::int64_t meetingID, MeetingChatRecord::Role role, const std::string& text,
                                 Date time) const;
    void clearChat(std::int64_t meetingID) const;

    // Search.

    //! Meetings that match every word of `query` in their title, speaker or invited names,
    //! own notes or transcript (different words may match different fields), newest first.
    //! A query without words gives `all()`. Case, diacritics and width are ignored.
    std::vector<MeetingRecord> search(const std::string& query) const;

    const std::shared_ptr<AppDatabase>& database() const { return db_; }

private:
    void postDidChange(std::int64_t meetingID) const;

    std::shared_ptr<AppDatabase> db_;
};

} // namespace corvane
