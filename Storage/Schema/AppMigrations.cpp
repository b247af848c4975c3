/*
 * Builds the application's schema in steps, each a function that runs its DDL on the connection
 * the migrator hands it. A shared helper adds a full-text index beside a content table and lets
 * triggers maintain it, so code that writes the content tables need not touch the index. Later
 * steps build on earlier tables: the meeting tables refer to "meeting" from the second step, and
 * the segment index needs "meeting_segment". The finished list is built once and shared by all
 * callers.
 */
#include "Storage/Schema/AppMigrations.h"

#include <string>

namespace corvane {

namespace {

//! An external-content FTS5 table over `content`.`text` (row id `id`), the three triggers
//! that keep it in step with its content table, and its initial fill from existing rows.
void createFullTextTable(Connection& db, const std::string& table, const std::string& content,
                         const std::string& tokenizer)
{
    // The names are pasted into the SQL unescaped, so they must be plain identifiers without
    // quotes. With table "dictation_fts" the triggers become "__dictation_fts_ai",
    // "__dictation_fts_ad" and "__dictation_fts_au".
    const std::string q = "\"" + table + "\"";
    const std::string c = "\"" + content + "\"";
    db.executeScript("CREATE VIRTUAL TABLE " + q + " USING fts5(text, content='" + content + "', content_rowid='id', tokenize='"
                     + tokenizer + "')");
    const std::string insertNew = "INSERT INTO " + q + "(rowid, text) VALUES (new.id, new.text);";
    // An external-content table keeps no copy of the text, so FTS5 removes an entry through this
    // special insert, whose first column is named after the table itself. It must receive exactly
    // the text that was indexed, hence the old values; other text would leave the index
    // inconsistent.
    const std::string deleteOld = "INSERT INTO " + q + "(" + q + ", rowid, text) VALUES ('delete', old.id, old.text);";
    db.executeScript("CREATE TRIGGER \"__" + table + "_ai\" AFTER INSERT ON " + c + " BEGIN " + insertNew + " END");
    db.executeScript("CREATE TRIGGER \"__" + table + "_ad\" AFTER DELETE ON " + c + " BEGIN " + deleteOld + " END");
    // An update is a removal followed by an insertion. The old entry must go first, because both
    // use the same row id when the id is unchanged.
    db.executeScript("CREATE TRIGGER \"__" + table + "_au\" AFTER UPDATE ON " + c + " BEGIN " + deleteOld + " "
                     + insertNew + " END");
    // The triggers see only later changes, so rows already in the content table enter the index
    // here. On a table just created, as in v1, this finds nothing to index.
    db.executeScript("INSERT INTO " + q + "(" + q + ") VALUES ('rebuild')");
}

void v1(Connection& db)
{
    db.executeScript(R"(
CREATE TABLE "dictation" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "createdAt" DATETIME NOT NULL,
  "source" TEXT NOT NULL,
  "appBundleID" TEXT,
  "appName" TEXT,
  "text" TEXT NOT NULL,
  "originalText" TEXT NOT NULL,
  "durationSeconds" DOUBLE NOT NULL,
  "wordCount" INTEGER NOT NULL,
  "model" TEXT NOT NULL
);
CREATE INDEX "dictation_on_createdAt" ON "dictation"("createdAt");
)");
    createFullTextTable(db, "dictation_fts", "dictation", "unicode61");
    db.executeScript(R"(
CREATE TABLE "vocabulary" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "term" TEXT NOT NULL,
  "soundsLike" TEXT NOT NULL
);
)");
}

// Deleting a meeting removes its segments and speakers through the cascades, which work only while
// foreign keys are enforced on the connection. The composite key of "meeting_speaker" allows one
// name per speaker number in a meeting.
void v2(Connection& db)
{
    db.executeScript(R"(
CREATE TABLE "meeting" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "title" TEXT NOT NULL,
  "startedAt" DATETIME NOT NULL,
  "endedAt" DATETIME,
  "status" TEXT NOT NULL,
  "finalPassAttempts" INTEGER NOT NULL DEFAULT 0,
  "hadSystemAudio" BOOLEAN NOT NULL DEFAULT 0
);
CREATE INDEX "meeting_on_startedAt" ON "meeting"("startedAt");
CREATE INDEX "meeting_on_status" ON "meeting"("status");
CREATE TABLE "meeting_segment" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meetingID" INTEGER NOT NULL REFERENCES "meeting"("id") ON DELETE CASCADE,
  "source" TEXT NOT NULL,
  "speaker" INTEGER,
  "start" DOUBLE NOT NULL,
  "end" DOUBLE NOT NULL,
  "text" TEXT NOT NULL,
  "isFinal" BOOLEAN NOT NULL
);
CREATE INDEX "meeting_segment_meetingID_start" ON "meeting_segment"("meetingID", "start");
CREATE TABLE "meeting_speaker" (
  "meetingID" INTEGER NOT NULL REFERENCES "meeting"("id") ON DELETE CASCADE,
  "speaker" INTEGER NOT NULL,
  "name" TEXT NOT NULL,
  PRIMARY KEY ("meetingID", "speaker")
);
)");
}

// With "meetingID" as the primary key, a meeting has at most one row of notes, while it can have
// many chat rows. The chat index covers reading one meeting's messages in id order.
void v3(Connection& db)
{
    db.executeScript(R"(
CREATE TABLE "meeting_notes" (
  "meetingID" INTEGER PRIMARY KEY REFERENCES "meeting"("id") ON DELETE CASCADE,
  "status" TEXT NOT NULL,
  "markdown" TEXT NOT NULL DEFAULT '',
  "provider" TEXT,
  "model" TEXT,
  "updatedAt" DATETIME NOT NULL,
  "failure" TEXT
);
CREATE INDEX "meeting_notes_on_status" ON "meeting_notes"("status");
CREATE TABLE "meeting_chat" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meetingID" INTEGER NOT NULL REFERENCES "meeting"("id") ON DELETE CASCADE,
  "role" TEXT NOT NULL,
  "text" TEXT NOT NULL,
  "createdAt" DATETIME NOT NULL
);
CREATE INDEX "meeting_chat_meetingID_id" ON "meeting_chat"("meetingID", "id");
)");
}

// Segments can exist since v2, so here the helper's rebuild indexes real data.
void v4(Connection& db)
{
    createFullTextTable(db, "meeting_segment_fts", "meeting_segment", "unicode61 remove_diacritics 2");
}

void v5(Connection& db)
{
    db.executeScript(R"(
CREATE TABLE "meeting_own_notes" (
  "meetingID" INTEGER PRIMARY KEY REFERENCES "meeting"("id") ON DELETE CASCADE,
  "text" TEXT NOT NULL
);
)");
}

void v6(Connection& db)
{
    db.executeScript(R"(
CREATE TABLE "meeting_invited" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meetingID" INTEGER NOT NULL REFERENCES "meeting"("id") ON DELETE CASCADE,
  "name" TEXT NOT NULL
);
CREATE INDEX "meeting_invited_on_meetingID" ON "meeting_invited"("meetingID");
)");
}

DatabaseMigrator makeMigrator()
{
    DatabaseMigrator migrator;
    // Registration order is the order of application, so a new step belongs at the end.
    migrator.registerMigration("v1", v1);
    migrator.registerMigration("v2", v2);
    migrator.registerMigration("v3", v3);
    migrator.registerMigration("v4", v4);
    migrator.registerMigration("v5", v5);
    migrator.registerMigration("v6", v6);
    return migrator;
}

} // namespace

const DatabaseMigrator& AppMigrations::migrator()
{
    // A function-local static is initialised on first use, and C++ guarantees that this happens
    // once even with concurrent callers.
    static const DatabaseMigrator migrator = makeMigrator();
    return migrator;
}

} // namespace corvane
