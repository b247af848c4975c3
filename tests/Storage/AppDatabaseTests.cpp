/*
 * Checks the application's SQLite database from its file up to the stores that use it: the
 * migrated schema, upgrades, reopening, the fallback to memory, stored value forms, cascades and
 * full-text search. The helpers turn a table's layout into one line of text, so that a whole
 * schema can be compared with plain strings. Tests about files work in a temporary folder, and the
 * others use a database in memory. Several tests write with raw SQL and read through a store, or
 * the other way round, so that both sides are held to the same stored form.
 */
#include "Storage/AppDatabase.h"
#include "Storage/HistoryStore.h"
#include "Storage/MeetingStore.h"
#include "Storage/Schema/AppMigrations.h"
#include "Storage/Sqlite/DatabaseError.h"
#include "Storage/Sqlite/DatabasePool.h"
#include "tests/Storage/StorageTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

//! Columns as "name TYPE[ NOT NULL][ DEFAULT x][ PKn]", joined by ", ".
std::string columnsOf(AppDatabase& db, const std::string& table)
{
    // A table that does not exist has no rows here and gives an empty text, so a missing table
    // shows up as a plain mismatch.
    return db.writer().read([&](Connection& c) {
        std::string description;
        auto statement = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
        statement.bind(1, table);
        while (statement.step()) {
            const Row row = statement.row();
            if (!description.empty()) {
                description += ", ";
            }
            description += row.get<std::string>(0) + " " + row.get<std::string>(1);
            if (row.get<bool>(2)) {
                description += " NOT NULL";
            }
            // SQLite gives the default as the SQL text it was declared with, so an empty string
            // default appears as two quote marks. NULL means that the column has no default.
            if (auto value = row.get<std::optional<std::string>>(3)) {
                description += " DEFAULT " + *value;
            }
            // Holds 0 outside the primary key, otherwise the column's place in it counted from 1.
            // The two-column key of meeting_speaker therefore reads PK1 and PK2.
            if (auto pk = row.get<std::int64_t>(4)) {
                description += " PK" + std::to_string(pk);
            }
        }
        return description;
    });
}

//! Foreign keys as "column->table.column ON DELETE x ON UPDATE y", and created indexes as
//! "name(columns)[ UNIQUE]", joined by "; ".
std::string keysAndIndexesOf(AppDatabase& db, const std::string& table)
{
    return db.writer().read([&](Connection& c) {
        std::string description;
        auto append = [&](const std::string& part) { description += (description.empty() ? "" : "; ") + part; };
        // Foreign keys come before the indexes in the text, and the expected strings rely on that
        // order.
        for (auto& key : c.fetchAll("SELECT \"from\", \"table\", \"to\", on_delete, on_update FROM "
                                    "pragma_foreign_key_list(?)",
                                    [](const Row& r) {
                                        return r.get<std::string>(0) + "->" + r.get<std::string>(1) + "."
                                            + r.get<std::string>(2) + " ON DELETE " + r.get<std::string>(3)
                                            + " ON UPDATE " + r.get<std::string>(4);
                                    },
                                    table)) {
            append(key);
        }
        // Origin 'c' keeps the indexes made by CREATE INDEX and drops the ones SQLite adds for
        // keys. Columns are joined in index order and indexes sorted by name, so the text is the
        // same on each run.
        for (auto& index : c.fetchAll(
                 "SELECT l.name || '(' || (SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(l.name) "
                 "ORDER BY seqno)) || ')' || CASE l.\"unique\" WHEN 1 THEN ' UNIQUE' ELSE '' END "
                 "FROM pragma_index_list(?) AS l WHERE l.origin = 'c' ORDER BY l.name",
                 [](const Row& r) { return r.get<std::string>(0); }, table)) {
            append(index);
        }
        return description;
    });
}

// A table name cannot be a bound parameter, so it is joined into the statement. Callers pass
// literals.
std::int64_t countOf(AppDatabase& db, const std::string& table)
{
    return scalar(db, "SELECT COUNT(*) FROM " + table);
}

mode_t modeOf(const fs::path& path)
{
    // Zeroed first, so a file that cannot be examined gives 0 and not a chance match. The mask
    // below drops the file type and keeps the permission bits.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(AppDatabase, AFreshFileMigratesToTheWholeSchema)
{
    // GIVEN a folder that does not exist yet
    TempDir dir;
    // Two folder levels are missing, so opening has to create the whole path and not just the last
    // folder.
    const auto file = dir / "nested" / "Corvane" / "Corvane.sqlite";

    // WHEN the database opens
    auto db = AppDatabase::open(file);

    // THEN every migration is recorded once, in order
    EXPECT_FALSE(db->isInMemory());
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db->writer()),
              (std::vector<std::string> { "v1", "v2", "v3", "v4", "v5", "v6" }));

    // AND every table has its columns, types, constraints, defaults, keys and indexes
    struct Expected {
        // The two texts have the forms built by columnsOf and keysAndIndexesOf, and are compared
        // character by character.
        std::string table, columns, keysAndIndexes;
    };
    // Column order counts as well. For example, an INTEGER column that is NOT NULL with default 0
    // reads "finalPassAttempts INTEGER NOT NULL DEFAULT 0", and a table with neither foreign keys
    // nor created indexes has an empty last text.
    const std::vector<Expected> expected = {
        { "dictation",
          "id INTEGER PK1, createdAt DATETIME NOT NULL, source TEXT NOT NULL, appBundleID TEXT, appName TEXT, "
          "text TEXT NOT NULL, originalText TEXT NOT NULL, durationSeconds DOUBLE NOT NULL, wordCount INTEGER NOT "
          "NULL, model TEXT NOT NULL",
          "dictation_on_createdAt(createdAt)" },
        { "vocabulary", "id INTEGER PK1, term TEXT NOT NULL, soundsLike TEXT NOT NULL", "" },
        { "meeting",
          "id INTEGER PK1, title TEXT NOT NULL, startedAt DATETIME NOT NULL, endedAt DATETIME, status TEXT NOT NULL, "
          "finalPassAttempts INTEGER NOT NULL DEFAULT 0, hadSystemAudio BOOLEAN NOT NULL DEFAULT 0",
          "meeting_on_startedAt(startedAt); meeting_on_status(status)" },
        { "meeting_segment",
          "id INTEGER PK1, meetingID INTEGER NOT NULL, source TEXT NOT NULL, speaker INTEGER, start DOUBLE NOT NULL, "
          "end DOUBLE NOT NULL, text TEXT NOT NULL, isFinal BOOLEAN NOT NULL",
          "meetingID->meeting.id ON DELETE CASCADE ON UPDATE NO ACTION; meeting_segment_meetingID_start(meetingID,start)" },
        { "meeting_speaker", "meetingID INTEGER NOT NULL PK1, speaker INTEGER NOT NULL PK2, name TEXT NOT NULL",
          "meetingID->meeting.id ON DELETE CASCADE ON UPDATE NO ACTION" },
        { "meeting_notes",
          "meetingID INTEGER PK1, status TEXT NOT NULL, markdown TEXT NOT NULL DEFAULT '', provider TEXT, model TEXT, "
          "updatedAt DATETIME NOT NULL, failure TEXT",
          "meetingID->meeting.id ON DELETE CASCADE ON UPDATE NO ACTION; meeting_notes_on_status(status)" },
        { "meeting_chat",
          "id INTEGER PK1, meetingID INTEGER NOT NULL, role TEXT NOT NULL, text TEXT NOT NULL, createdAt DATETIME NOT "
          "NULL",
          "meetingID->meeting.id ON DELETE CASCADE ON UPDATE NO ACTION; meeting_chat_meetingID_id(meetingID,id)" },
        { "meeting_own_notes", "meetingID INTEGER PK1, text TEXT NOT NULL",
          "meetingID->meeting.id ON DELETE CASCADE ON UPDATE NO ACTION" },
        { "meeting_invited", "id INTEGER PK1, meetingID INTEGER NOT NULL, name TEXT NOT NULL",
          "meetingID->meeting.id ON DELETE CASCADE ON UPDATE NO ACTION; meeting_invited_on_meetingID(meetingID)" },
    };
    for (const auto& table : expected) {
        // Names the table in a failure message, which would otherwise show just two long strings.
        SCOPED_TRACE(table.table);
        EXPECT_EQ(columnsOf(*db, table.table), table.columns);
        EXPECT_EQ(keysAndIndexesOf(*db, table.table), table.keysAndIndexes);
    }
    // AND the row ids that are never reused are AUTOINCREMENT
    for (const char* table : { "dictation", "vocabulary", "meeting", "meeting_segment", "meeting_chat", "meeting_invited" }) {
        SCOPED_TRACE(table);
        EXPECT_NE(text(*db, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + table + "'").find("AUTOINCREMENT"),
                  std::string::npos);
    }
    // The key of these tables is the id of their meeting, which the caller supplies, so there is
    // no number for SQLite to generate.
    for (const char* table : { "meeting_notes", "meeting_own_notes" }) {
        EXPECT_EQ(text(*db, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + table + "'").find("AUTOINCREMENT"),
                  std::string::npos);
    }

    // AND the full-text tables use their tokenizers, with the triggers that keep them in step
    EXPECT_NE(text(*db, "SELECT sql FROM sqlite_schema WHERE name = 'dictation_fts'")
                  .find("content='dictation', content_rowid='id', tokenize='unicode61')"),
              std::string::npos);
    // With content= the index refers to the rows of the named table instead of storing their text
    // again, which is why triggers must pass on each change.
    EXPECT_NE(text(*db, "SELECT sql FROM sqlite_schema WHERE name = 'meeting_segment_fts'")
                  .find("content='meeting_segment', content_rowid='id', tokenize='unicode61 remove_diacritics 2')"),
              std::string::npos);
    // The list is exact, so an extra trigger fails the test as much as a missing one. The inner
    // ORDER BY fixes the order in which the names are joined.
    EXPECT_EQ(text(*db, "SELECT group_concat(name || ' on ' || tbl_name, ', ') FROM (SELECT name, tbl_name FROM "
                        "sqlite_schema WHERE type = 'trigger' ORDER BY name)"),
              "__dictation_fts_ad on dictation, __dictation_fts_ai on dictation, __dictation_fts_au on dictation, "
              "__meeting_segment_fts_ad on meeting_segment, __meeting_segment_fts_ai on meeting_segment, "
              "__meeting_segment_fts_au on meeting_segment");

    // AND the file is private to the user
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(AppDatabase, AFileWithTheFirstThreeMigrationsUpgradesAndIndexesItsSegments)
{
    // GIVEN a file written by a version that knew only "v1" to "v3", with a meeting and segments
    TempDir dir;
    const auto file = dir / "Corvane.sqlite";
    {
        // The block closes this pool before AppDatabase opens the same file.
        DatabasePool pool(file);
        // The second argument makes the migrator stop after "v3", which leaves a file with the
        // older schema.
        AppMigrations::migrator().migrate(pool, "v3");
        pool.write([](Connection& c) {
            // The id 7 is given outright so that the segments and the speaker can refer to it. The
            // column name end is an SQL keyword and needs its quotes.
            c.executeScript("INSERT INTO meeting (id, title, startedAt, status) VALUES (7, 'Budget', "
                            "'2026-01-05 10:00:00.000', 'done');"
                            "INSERT INTO meeting_segment (meetingID, source, start, \"end\", text, isFinal) VALUES "
                            "(7, 'you', 0, 1, 'The quarterly budget', 1), (7, 'them', 1, 2, 'Déjà vu', 1);"
                            "INSERT INTO meeting_speaker VALUES (7, 0, 'Ada');");
        });
        // Makes sure that the starting point really is the old schema, without which the upgrade
        // below would prove nothing.
        ASSERT_EQ(DatabaseMigrator::appliedIdentifiers(pool), (std::vector<std::string> { "v1", "v2", "v3" }));
    }

    // WHEN the current version opens it
    auto db = AppDatabase::open(file);

    // THEN the later migrations are applied, the existing segments are in the full-text index,
    // and the rows are untouched
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db->writer()).size(), 6u);
    // Triggers see only later changes, so the rows already there must be put into the index by the
    // migration. MATCH is what asks the index itself: a plain count would read the content table.
    // The prefix finds "quarterly".
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM meeting_segment_fts WHERE meeting_segment_fts MATCH 'quarter*'"), 1);
    // The tokenizer strips accents, so the plain word finds "Déjà".
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM meeting_segment_fts WHERE meeting_segment_fts MATCH 'deja'"), 1);
    EXPECT_EQ(countOf(*db, "meeting_own_notes"), 0);
    EXPECT_EQ(countOf(*db, "meeting_invited"), 0);
    MeetingStore store(db);
    ASSERT_EQ(store.segments(7).size(), 2u);
    EXPECT_EQ(store.segments(7)[0].text, "The quarterly budget");
    EXPECT_EQ(store.speakerNames(7).at(0), "Ada");
    // The old row was written without this column, so the 0 is the column's default.
    EXPECT_EQ(store.meeting(7)->finalPassAttempts, 0);
}

// Opens the same file twice in a row. The block around the first database ends its use before the
// second one starts.
TEST(AppDatabase, ReopeningKeepsTheDataAndRunsNoMigration)
{
    TempDir dir;
    const auto file = dir / "Corvane.sqlite";
    {
        auto db = AppDatabase::open(file);
        MeetingStore(db).create("Kept", date("2026-01-01 00:00:00.000"), false, { "Bo" });
    }
    // A migration that ran again would fail on its existing tables.
    auto db = AppDatabase::open(file);
    // Still six entries: none was recorded a second time.
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db->writer()).size(), 6u);
    EXPECT_EQ(MeetingStore(db).all().at(0).title, "Kept");
}

TEST(AppDatabase, AnUnopenableFileGivesAnInMemoryDatabaseAndTheError)
{
    TempDir dir;
    // A regular file standing where a folder is needed, so no path below it can be created.
    const auto blocker = dir / "a-file";
    std::ofstream(blocker) << "not a folder";
    // Long enough to hold a database header, but made of text that is not one.
    const auto notADatabase = dir / "garbage.sqlite";
    std::ofstream(notADatabase) << std::string(8192, 'x');
    const auto damaged = dir / "damaged.sqlite";
    {
        // A real database with a row in it is made and closed first, so that the damage below hits
        // a valid file.
        auto db = AppDatabase::open(damaged);
        HistoryStore(db).save({ .createdAt = date("2026-01-01 00:00:00.000"), .text = "x", .model = "m" });
    }
    // A leftover write-ahead log could supply intact copies of the damaged pages. Removing a file
    // that is not there is no error.
    fs::remove(dir / "damaged.sqlite-wal");
    fs::remove(dir / "damaged.sqlite-shm");
    {
        // Keep the 100-byte header, damage the rest of the first page (the schema).
        std::fstream bytes(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Bytes 100 to 4095 are overwritten, as 100 + 3996 = 4096. The intact header still marks
        // the file as SQLite, so the failure comes later than for the garbage file, when the
        // schema is read.
        bytes.seekp(100);
        bytes << std::string(3996, '\xA5');
    }

    struct Case {
        const char* name;
        fs::path file;
    };
    for (const auto& c : { Case { "folder cannot be made", blocker / "Corvane" / "Corvane.sqlite" },
                           Case { "not a database", notADatabase }, Case { "damaged schema", damaged } }) {
        SCOPED_TRACE(c.name);
        // Unlike open, this gives back a usable database along with the error, so both have to be
        // set in each of the three cases.
        auto opened = AppDatabase::openOrInMemory(c.file);
        ASSERT_TRUE(opened.database);
        EXPECT_TRUE(opened.error);
        EXPECT_TRUE(opened.database->isInMemory());
        // The replacement goes through the same migrations as a file, so the stores find all their
        // tables.
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(opened.database->writer()).size(), 6u);
        // The in-memory database works for reads and writes alike.
        MeetingStore store(opened.database);
        // A plain in-memory SQLite database belongs to a single connection. Reading back what was
        // just written shows that reads and writes reach the same one.
        const auto meeting = store.create("In memory", date("2026-01-01 00:00:00.000"), true, { "Ann" });
        EXPECT_EQ(store.invited(*meeting.id), std::vector<std::string> { "Ann" });
    }
    EXPECT_THROW(AppDatabase::open(notADatabase), DatabaseError);
    // EXPECT_THROW checks just the type, so the file is opened again to look at the error. If this
    // second call did not throw, the block would pass in silence, and the check above covers that
    // case.
    try {
        AppDatabase::open(notADatabase);
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.isCorrupt()) << error.what();
        EXPECT_NE(std::string(error.what()).find("file is not a database"), std::string::npos) << error.what();
    }
}

TEST(AppDatabase, StoresValuesInTheirFixedForms)
{
    auto db = AppDatabase::inMemory();
    HistoryStore history(db);
    // The app fields are left unset to see them stored as NULL, and 0.25 and 0 show whether each
    // number keeps its column's type.
    history.save({ .createdAt = date("2026-03-04 09:05:03.500"), .source = DictationRecord::Source::file,
                   .text = "a", .originalText = "a", .durationSeconds = 0.25, .wordCount = 0, .model = "m" });
    MeetingStore meetings(db);
    auto meeting = meetings.create("M", date("2026-03-04 09:05:03.000"), true, {});

    // Joining NULL with || makes the whole result NULL, so quote() turns it into the word NULL
    // first.
    EXPECT_EQ(text(*db, "SELECT createdAt || '|' || source || '|' || quote(appBundleID) || '|' || quote(appName) || '|' "
                        "|| typeof(durationSeconds) || '|' || typeof(wordCount) FROM dictation"),
              "2026-03-04 09:05:03.500|file|NULL|NULL|real|integer");
    // A boolean is stored as the integer 1, and a new meeting has no end and the status
    // "recording".
    EXPECT_EQ(text(*db, "SELECT quote(endedAt) || '|' || status || '|' || hadSystemAudio || '|' || typeof(hadSystemAudio) "
                        "FROM meeting"),
              "NULL|recording|1|integer");
    // Sub-millisecond parts are dropped, not rounded to a later instant.
    EXPECT_EQ(StoredDate::format(date("2026-03-04 23:59:59.999") + std::chrono::microseconds(900)),
              "2026-03-04 23:59:59.999");
    // The text form orders in time.
    EXPECT_LT(StoredDate::format(date("2025-12-31 23:59:59.999")), StoredDate::format(date("2026-01-01 00:00:00.000")));
    // A meeting inserted without the two defaulted columns gets 0 and false.
    db->writer().write([](Connection& c) {
        c.execute("INSERT INTO meeting (title, startedAt, status) VALUES ('raw', '2026-01-01 00:00:00.000', 'done')");
    });
    // The raw row was inserted last and also has the earliest start, January against March, and
    // all() is expected to put it at the end.
    const auto raw = meetings.all().back();
    EXPECT_EQ(raw.finalPassAttempts, 0);
    EXPECT_FALSE(raw.hadSystemAudio);
    EXPECT_EQ(meetings.meeting(*meeting.id)->startedAt, date("2026-03-04 09:05:03.000"));
}

// The columns are plain TEXT and accept any word, so an unknown one is noticed only on reading.
// The stores must then throw instead of choosing some value.
TEST(AppDatabase, UnknownStoredTextsDoNotReadAsRecords)
{
    auto db = AppDatabase::inMemory();
    db->writer().write([](Connection& c) {
        // Everything except 'typed' and 'lost' is valid, so the errors below can come only from
        // these two words. The meeting goes in before its notes, which refer to it.
        c.executeScript("INSERT INTO dictation (createdAt, source, text, originalText, durationSeconds, wordCount, model) "
                        "VALUES ('2026-01-01 00:00:00.000', 'typed', 't', 't', 0, 0, 'm');"
                        "INSERT INTO meeting (id, title, startedAt, status) VALUES (1, 't', '2026-01-01 00:00:00.000', "
                        "'done');"
                        "INSERT INTO meeting_notes (meetingID, status, updatedAt) VALUES (1, 'lost', "
                        "'2026-01-01 00:00:00.000');");
    });
    EXPECT_THROW(HistoryStore(db).latest(), Error);
    EXPECT_THROW(MeetingStore(db).notes(1), Error);
}

// Two meetings get the same kinds of rows and one is deleted, which shows both that its rows go
// and that the other's stay.
TEST(AppDatabase, DeletingAMeetingCascadesToEverythingOfIt)
{
    auto db = AppDatabase::inMemory();
    MeetingStore store(db);
    const auto doomed = *store.create("Doomed", date("2026-01-01 00:00:00.000"), false, { "Ann", "Bo" }).id;
    const auto kept = *store.create("Kept", date("2026-01-02 00:00:00.000"), false, { "Cy" }).id;
    // Together with the invited names given to create, this puts at least one row per meeting into
    // each of the six dependent tables checked below.
    for (auto id : { doomed, kept }) {
        store.insertSegment({ .meetingID = id, .speaker = 0, .start = 0, .end = 1, .text = "zanzibar plans" });
        store.setSpeakerName(id, 0, "Ann");
        store.notesDone(id, "# Notes", "local", "m", date("2026-01-03 00:00:00.000"));
        store.appendChat(id, MeetingChatRecord::Role::user, "why?", date("2026-01-03 00:00:00.000"));
        store.setOwnNotes(id, "mine");
    }

    // Removes the meeting through the store. SQLite follows ON DELETE CASCADE only on connections
    // with foreign keys switched on, so the empty counts below also show that they are.
    store.remove(doomed);

    for (const char* table : { "meeting_segment", "meeting_speaker", "meeting_notes", "meeting_chat",
                               "meeting_own_notes", "meeting_invited" }) {
        SCOPED_TRACE(table);
        EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE meetingID = " + std::to_string(doomed)),
                  0);
        // Without this check, a delete that emptied the whole table would pass.
        EXPECT_GE(scalar(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE meetingID = " + std::to_string(kept)),
                  1);
    }
    // Both meetings had this text, so 2 would mean a stale entry. Rows deleted by a cascade fire
    // the delete trigger too, which brings the index down to 1.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM meeting_segment_fts WHERE meeting_segment_fts MATCH 'zanzibar'"), 1);
}

TEST(AppDatabase, TheFullTextIndexFollowsTheDictationTable)
{
    auto db = AppDatabase::inMemory();
    HistoryStore history(db);
    auto first = history.save({ .createdAt = date("2026-01-01 00:00:00.000"), .text = "walrus", .model = "m" });
    auto second = history.save({ .createdAt = date("2026-01-01 00:00:00.000"), .text = "other", .model = "m" });
    // With a single match the joined row ids are just that id. With none, group_concat gives NULL,
    // which scalar reports as -1, as the checks below expect.
    auto matches = [&](const char* word) {
        return scalar(*db, std::string("SELECT group_concat(rowid) FROM dictation_fts WHERE dictation_fts MATCH '")
                               + word + "'");
    };
    EXPECT_EQ(matches("walrus"), *first.id);

    first.text = "narwhal";
    // The record already has its id, so saving changes the row in place. The index must lose the
    // old word as well as gain the new one, or "walrus" would still lead to this row.
    history.save(first);
    EXPECT_EQ(matches("walrus"), -1);
    EXPECT_EQ(matches("narwhal"), *first.id);

    // Deleting has to clear the index too, as the entry would otherwise point to a row that is
    // gone.
    history.remove(*first.id);
    EXPECT_EQ(matches("narwhal"), -1);

    // An id is never reused, even after the highest row is deleted.
    history.remove(*second.id);
    // The table is empty by now. A plain INTEGER PRIMARY KEY would start again at 1, while
    // AUTOINCREMENT remembers the highest id given out: after 1 and 2 comes 3.
    auto third = history.save({ .createdAt = date("2026-01-01 00:00:00.000"), .text = "x", .model = "m" });
    EXPECT_GT(*third.id, *second.id);
}
