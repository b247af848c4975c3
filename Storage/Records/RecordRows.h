#pragma once

#include "Storage/Records/DictationRecord.h"
#include "Storage/Records/MeetingChatRecord.h"
#include "Storage/Records/MeetingNotesRecord.h"
#include "Storage/Records/MeetingRecord.h"
#include "Storage/Records/MeetingSegmentRecord.h"
#include "Storage/Records/MeetingSpeakerRecord.h"
#include "Storage/Records/VocabularyEntry.h"
#include "Storage/Sqlite/Connection.h"

#include <cstdint>

//! Record mapping between the record types and their tables: reading a row by column name
//! (every field; an unknown enumeration text or a NULL required column throws
//! `RowDecodingError`), inserting (the database assigns an absent id) and updating every
//! column by primary key (false when no row has the key).
namespace corvane::RecordRows {

DictationRecord dictation(const Row& row);
MeetingRecord meeting(const Row& row);
MeetingSegmentRecord segment(const Row& row);
MeetingSpeakerRecord speaker(const Row& row);
MeetingNotesRecord notes(const Row& row);
MeetingChatRecord chat(const Row& row);
VocabularyEntry vocabulary(const Row& row);

//! Inserts the record and returns its row id.
std::int64_t insert(Connection& connection, const DictationRecord& record);
std::int64_t insert(Connection& connection, const MeetingRecord& record);
std::int64_t insert(Connection& connection, const MeetingSegmentRecord& record);
std::int64_t insert(Connection& connection, const MeetingChatRecord& record);
std::int64_t insert(Connection& connection, const VocabularyEntry& record);
void insert(Connection& connection, const MeetingSpeakerRecord& record);
void insert(Connection& connection, const MeetingNotesRecord& record);

//! Updates every column of the row with the record's primary key (the record must carry its
//! id); false when there is no such row.
bool update(Connection& connection, const DictationRecord& record);
bool update(Connection& connection, const MeetingRecord& record);
bool update(Connection& connection, const VocabularyEntry& record);
bool update(Connection& connection, const MeetingSpeakerRecord& record);
bool update(Connection& connection, const MeetingNotesRecord& record);

} // namespace corvane::RecordRows
