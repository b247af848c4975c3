/*
 * Exercises the meeting store through its public calls and checks two things side by side: what
 * reads back, and which change notifications went out with which meeting id. Most tests share a
 * fixture with an in-memory database and a recorder that listens from the start, so they clear the
 * recorder before counting what one call posts. The concurrency and full-disk tests open a file
 * database instead, since they depend on separate connections or on a page limit. Together they
 * pin down which calls tolerate an unknown id, which throw, and which stay silent.
 */
#include "Storage/MeetingStore.h"
#include "Storage/Sqlite/DatabaseError.h"
#include "Storage/Sqlite/RecordNotFound.h"
#include "tests/Storage/StorageTestSupport.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// Builds a segment that is not final, from the other side of the call. The end is 2.25 after the
// start, and the values used here are exact in binary, so 1.25 gives exactly 3.5 and records can
// be compared with ==.
MeetingSegmentRecord segment(std::int64_t meetingID, double start, const std::string& text,
                             std::optional<std::int64_t> speaker = std::nullopt)
{
    return { .meetingID = meetingID,
             .source = MeetingSegmentRecord::Source::them,
             .speaker = speaker,
             .start = start,
             .end = start + 2.25,
             .text = text,
             .isFinal = false };
}

// Lists the meeting ids in the order they were posted. A notification without an id of the
// expected type becomes -1, so it shows up as a mismatch instead of being dropped.
std::vector<std::int64_t> postedIDs(const NotificationRecorder& recorder)
{
    std::vector<std::int64_t> ids;
    for (const auto& notification : recorder.received()) {
        const auto* id = notification.value<std::int64_t>(MeetingStore::meetingIDKey);
        ids.push_back(id ? *id : -1);
    }
    return ids;
}

// The recorder is built with the fixture, before the test body, so it also hears the notification
// posted when a test creates its meeting.
struct MeetingStoreTest : ::testing::Test {
    std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
    MeetingStore store { db };
    NotificationRecorder changes { MeetingStore::didChange };
    Date t0 = date("2026-05-01 09:00:00.000");

    std::int64_t meeting(const std::string& title = "Standup", Date start = date("2026-05-01 09:00:00.000"))
    {
        return *store.create(title, start, false, {}).id;
    }
};

} // namespace

TEST_F(MeetingStoreTest, CreatesARecordingMeetingWithItsInvitedNamesInOrder)
{
    const auto created = store.create("Planning", t0, true, { "Zoë", "Adam" });

    ASSERT_TRUE(created.id);
    EXPECT_EQ(created, (MeetingRecord { created.id, "Planning", t0, std::nullopt, MeetingRecord::Status::recording, 0, true }));
    EXPECT_EQ(store.meeting(*created.id), created);
    // "Zoë" comes before "Adam", so this would fail if names were sorted instead of kept as given.
    EXPECT_EQ(store.invited(*created.id), (std::vector<std::string> { "Zoë", "Adam" }));
    EXPECT_EQ(postedIDs(changes), std::vector<std::int64_t> { *created.id });
    EXPECT_EQ(changes.received()[0].object, db.get());
    EXPECT_EQ(changes.received()[0].userInfo.size(), 1u);

    const auto bare = store.create("Solo", t0, false, {});
    EXPECT_GT(*bare.id, *created.id);
    EXPECT_TRUE(store.invited(*bare.id).empty());
}

TEST_F(MeetingStoreTest, UnknownIdsReadAsNothing)
{
    // Nothing has been created, so 42 matches no row. Single records read as nullopt, own notes as
    // an empty string and lists as empty; none of these reads throws.
    EXPECT_EQ(store.meeting(42), std::nullopt);
    EXPECT_EQ(store.notes(42), std::nullopt);
    EXPECT_EQ(store.ownNotes(42), "");
    EXPECT_TRUE(store.segments(42).empty());
    EXPECT_TRUE(store.chat(42).empty());
    EXPECT_TRUE(store.invited(42).empty());
    EXPECT_TRUE(store.speakerNames(42).empty());
}

TEST_F(MeetingStoreTest, ListsMeetingsNewestFirstAndByStatusOldestFirst)
{
    const auto older = meeting("older", date("2026-05-01 08:00:00.000"));
    const auto tieLow = meeting("tie low", date("2026-05-01 09:00:00.000"));
    // Created after tieLow with the same start, so it has the higher id and must come first in the
    // newest-first list.
    const auto tieHigh = meeting("tie high", date("2026-05-01 09:00:00.000"));
    auto finished = *store.meeting(tieLow);
    finished.status = MeetingRecord::Status::done;
    finished.endedAt = date("2026-05-01 10:00:00.000");
    store.update(finished);

    auto ids = [](const std::vector<MeetingRecord>& meetings) {
        std::vector<std::int64_t> result;
        for (const auto& m : meetings) {
            result.push_back(*m.id);
        }
        return result;
    };
    EXPECT_EQ(ids(store.all()), (std::vector<std::int64_t> { tieHigh, tieLow, older }));
    // tieLow is done by now, which leaves two recording meetings, and these come back in the
    // opposite direction, oldest start first.
    EXPECT_EQ(ids(store.meetingsWithStatus(MeetingRecord::Status::recording)),
              (std::vector<std::int64_t> { older, tieHigh }));
    EXPECT_EQ(store.meeting(tieLow), finished);
}

TEST_F(MeetingStoreTest, UpdatesRenamesAndDeletes)
{
    const auto id = meeting();
    auto record = *store.meeting(id);
    record.endedAt = date("2026-05-01 10:00:00.000");
    record.finalPassAttempts = 2;
    store.update(record);
    // An absent end time is written as NULL.
    record.endedAt.reset();
    store.update(record);
    EXPECT_EQ(store.meeting(id), record);

    store.rename(id, "Retro");
    EXPECT_EQ(store.meeting(id)->title, "Retro");
    // Renaming an unknown id is quietly accepted, unlike update(), which throws for a missing
    // meeting.
    store.rename(999, "nobody");

    changes.clear();
    store.remove(id);
    // The second removal finds no row but still posts, which is why the id is expected twice
    // below. deleteSegment() behaves differently and posts only when a row went.
    store.remove(id);
    EXPECT_EQ(store.meeting(id), std::nullopt);
    EXPECT_EQ(postedIDs(changes), (std::vector<std::int64_t> { id, id }));

    // Updating a deleted meeting throws and posts nothing.
    changes.clear();
    EXPECT_THROW(store.update(record), RecordNotFound);
    EXPECT_EQ(changes.count(), 0u);
}

TEST_F(MeetingStoreTest, KeepsSegmentsInTimeOrderAndPostsForTheirMeeting)
{
    const auto id = meeting();
    const auto late = store.insertSegment(segment(id, 3.5, "later"));
    const auto early = store.insertSegment(segment(id, 1.25, "first", 1));
    const auto tie = store.insertSegment(segment(id, 3.5, "same start"));
    ASSERT_TRUE(early.id);
    EXPECT_EQ(early, (MeetingSegmentRecord { early.id, id, MeetingSegmentRecord::Source::them, 1, 1.25, 3.5, "first", false }));
    // The segments went in as late, early, tie. Sorting by start moves early to the front, and the
    // two that start at 3.5 keep their insertion order.
    EXPECT_EQ(store.segments(id), (std::vector<MeetingSegmentRecord> { early, late, tie }));
    EXPECT_EQ(store.segments(id)[1].speaker, std::nullopt);

    changes.clear();
    store.deleteSegment(*late.id + 1000);
    EXPECT_EQ(changes.count(), 0u);
    store.deleteSegment(*late.id);
    // The caller passes only a segment id, yet the notification must carry the id of the meeting
    // that owned it.
    EXPECT_EQ(postedIDs(changes), std::vector<std::int64_t> { id });
    EXPECT_EQ(store.segments(id).size(), 2u);
}

TEST_F(MeetingStoreTest, TrimsSpeakerNamesAndDeletesEmptyOnes)
{
    const auto id = meeting();
    struct Case {
        std::int64_t speaker;
        std::string given;
        std::map<std::int64_t, std::string> names;
    };
    // The cases run in order on one meeting, so each expected map builds on the one before.
    // Speaker 2 is added, renamed and then deleted by a name made of white space, including a
    // no-break space and a line separator. The last case gives a blank name to speaker 5, who has
    // none, and changes nothing.
    const std::vector<Case> cases = {
        { 2, "  Grace\n", { { 2, "Grace" } } },
        { 0, "\tAda Lovelace", { { 0, "Ada Lovelace" }, { 2, "Grace" } } },
        { 2, "Grace Hopper", { { 0, "Ada Lovelace" }, { 2, "Grace Hopper" } } },
        { 2, " \n \r\n\u00A0\u2028", { { 0, "Ada Lovelace" } } },
        { 3, "\u3000Kenji\u00A0", { { 0, "Ada Lovelace" }, { 3, "Kenji" } } },
        { 5, "   ", { { 0, "Ada Lovelace" }, { 3, "Kenji" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        changes.clear();
        store.setSpeakerName(id, c.speaker, c.given);
        EXPECT_EQ(store.speakerNames(id), c.names);
        // One notification goes out per call, even for the blank name that had no row to delete.
        EXPECT_EQ(postedIDs(changes), std::vector<std::int64_t> { id });
    }
}

TEST_F(MeetingStoreTest, ListsAllSpeakerNamesInSpeakerOrder)
{
    const auto a = meeting("a");
    const auto b = meeting("b");
    store.setSpeakerName(a, 2, "Two");
    store.setSpeakerName(a, 0, "Zero");
    store.setSpeakerName(b, 1, "One");
    // Speaker 2 of the first meeting was named before speaker 0, so "Zero" coming first proves the
    // order follows the speaker number.
    EXPECT_EQ(store.allSpeakerNames(),
              (std::map<std::int64_t, std::vector<std::string>> { { a, { "Zero", "Two" } }, { b, { "One" } } }));
}

TEST_F(MeetingStoreTest, ReplacesTheTranscriptInOneStep)
{
    const auto id = meeting();
    const auto other = meeting("other");
    store.insertSegment(segment(id, 0, "live one", 0));
    store.insertSegment(segment(other, 0, "untouched"));
    store.setSpeakerName(id, 0, "Live");
    changes.clear();

    // One call swaps the segments and the names and marks the meeting done, and it posts a single
    // notification for all of it.
    store.replaceTranscript(id, { segment(id, 0, "final one", 1), segment(id, 4, "final two", 2) },
                            { { 1, "Ann" }, { 2, "Bo" } });

    const auto segments = store.segments(id);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "final one");
    EXPECT_EQ(segments[1].speaker, 2);
    // Speaker 0 was called "Live" and is not in the new map, so the old names are removed, not
    // merged with the new ones.
    EXPECT_EQ(store.speakerNames(id), (std::map<std::int64_t, std::string> { { 1, "Ann" }, { 2, "Bo" } }));
    EXPECT_EQ(store.meeting(id)->status, MeetingRecord::Status::done);
    EXPECT_EQ(store.segments(other).size(), 1u);
    EXPECT_EQ(postedIDs(changes), std::vector<std::int64_t> { id });

    // Empty lists are a valid replacement: they clear the transcript and the names, and the
    // meeting stays done.
    store.replaceTranscript(id, {}, {});
    EXPECT_TRUE(store.segments(id).empty());
    EXPECT_TRUE(store.speakerNames(id).empty());
    EXPECT_EQ(store.meeting(id)->status, MeetingRecord::Status::done);
}

TEST(MeetingStoreConcurrency, AReaderSeesTheOldOrTheNewTranscriptNeverAMix)
{
    // GIVEN a file database (a writer and separate reader connections) with a live transcript
    TempDir dir;
    auto db = AppDatabase::open(dir / "Corvane.sqlite");
    MeetingStore store(db);
    const auto id = *store.create("Race", date("2026-05-01 09:00:00.000"), false, {}).id;
    auto transcript = [&](const std::string& version, int count) {
        std::vector<MeetingSegmentRecord> segments;
        for (int i = 0; i < count; ++i) {
            segments.push_back(segment(id, i, version + " " + std::to_string(i), i % 3));
        }
        return segments;
    };
    // The versions differ in length as well as in first letter, so a read that caught half a swap
    // fails on its count or on its letters.
    const auto versionA = transcript("A", 40);
    const auto versionB = transcript("B", 25);
    // Version A is stored before the reader starts. An empty transcript would match neither
    // version and be counted as mixed.
    store.replaceTranscript(id, versionA, { { 0, "A" } });

    // WHEN one thread keeps swapping the transcript while another keeps reading it
    std::atomic<bool> done { false };
    // Both threads use these counters: the reader adds to them while the writing loop checks sawA
    // and sawB to decide when to stop.
    std::atomic<int> reads { 0 }, mixed { 0 }, sawA { 0 }, sawB { 0 };
    std::thread reader([&] {
        while (!done) {
            const auto segments = store.segments(id);
            const bool allA = segments.size() == versionA.size()
                && std::all_of(segments.begin(), segments.end(), [](auto& s) { return s.text[0] == 'A'; });
            const bool allB = segments.size() == versionB.size()
                && std::all_of(segments.begin(), segments.end(), [](auto& s) { return s.text[0] == 'B'; });
            mixed += !(allA || allB);
            sawA += allA;
            sawB += allB;
            ++reads;
        }
    });
    // Runs at least 200 swaps, then goes on until the reader has met both versions. Round 0 writes
    // B, round 1 writes A, and so on.
    for (int round = 0; round < 200 || sawA == 0 || sawB == 0; ++round) {
        store.replaceTranscript(id, round % 2 ? versionA : versionB, { { 0, round % 2 ? "A" : "B" } });
        // Caps the wait, so a reader that never sees one of the versions ends in a failed check
        // below and not in an endless loop.
        if (round > 20'000) {
            break;
        }
    }
    done = true;
    // The counters are final only after the join, and destroying a thread that is still joinable
    // would end the process.
    reader.join();

    // THEN every read saw one whole transcript, and both versions were seen
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
}

TEST_F(MeetingStoreTest, UpsertsNotesKeepingWhatEachWriterLeavesAlone)
{
    const auto id = meeting();
    const Date t1 = date("2026-05-01 10:00:00.000"), t2 = date("2026-05-01 11:00:00.000"),
               t3 = date("2026-05-01 12:00:00.000");
    using Status = MeetingNotesRecord::Status;

    // With no row yet, this creates one with empty text and no provider or model.
    store.notesWriting(id, t1);
    EXPECT_EQ(store.notes(id), (MeetingNotesRecord { id, Status::writing, "", std::nullopt, std::nullopt, t1, std::nullopt }));

    store.notesDone(id, "# Notes", "claude", "sonnet", t2);
    EXPECT_EQ(store.notes(id), (MeetingNotesRecord { id, Status::done, "# Notes", "claude", "sonnet", t2, std::nullopt }));

    // Failing over done notes keeps their text, provider and model.
    store.notesFailed(id, t3, "offline");
    EXPECT_EQ(store.notes(id), (MeetingNotesRecord { id, Status::failed, "# Notes", "claude", "sonnet", t3, "offline" }));

    // Writing again keeps the failure text until notes are done.
    store.notesWriting(id, t1);
    // The time goes back from t3 to t1: the store takes the time it is given, even when that is
    // earlier than the stored one.
    EXPECT_EQ(store.notes(id), (MeetingNotesRecord { id, Status::writing, "# Notes", "claude", "sonnet", t1, "offline" }));
    store.notesDone(id, "# New", "local", "qwen", t2);
    EXPECT_EQ(store.notes(id)->failure, std::nullopt);

    store.editNotes(id, "# Edited");
    EXPECT_EQ(store.notes(id)->markdown, "# Edited");
    // Editing where no notes exist is accepted without an error. If the next meeting takes this
    // id, the empty text expected for it below also shows that no row was made here.
    store.editNotes(id + 1, "nothing to edit");

    // A first failure makes a row with empty notes.
    const auto second = meeting("second");
    store.notesFailed(second, t1, "no key");
    EXPECT_EQ(store.notes(second),
              (MeetingNotesRecord { second, Status::failed, "", std::nullopt, std::nullopt, t1, "no key" }));

    // The first meeting still counts as done, so editing its text left the status alone; the
    // second one is failed.
    EXPECT_EQ(store.notesWithStatus(Status::done).size(), 1u);
    // The second meeting is written first, so the order checked below cannot come from the order
    // of the writes.
    store.notesWriting(second, t2);
    store.notesWriting(id, t2);
    const auto writing = store.notesWithStatus(Status::writing);
    ASSERT_EQ(writing.size(), 2u);
    EXPECT_EQ(writing[0].meetingID, id); // same time: lower meeting id first
}

TEST_F(MeetingStoreTest, OwnNotesPostNothing)
{
    const auto id = meeting();
    changes.clear();
    store.setOwnNotes(id, "remember the milk");
    store.setOwnNotes(id, "remember the eggs");
    EXPECT_EQ(store.ownNotes(id), "remember the eggs");
    // Neither the first write nor the overwrite posts, although the text is stored.
    EXPECT_EQ(changes.count(), 0u);
}

TEST_F(MeetingStoreTest, AppendsAndClearsTheChat)
{
    const auto id = meeting();
    // Both messages carry the same time, so only their ids can put the question before the answer.
    const auto question = store.appendChat(id, MeetingChatRecord::Role::user, "What was decided?", t0);
    const auto answer = store.appendChat(id, MeetingChatRecord::Role::assistant, "To ship.", t0);
    EXPECT_GT(*answer.id, *question.id);
    EXPECT_EQ(store.chat(id), (std::vector<MeetingChatRecord> { question, answer }));
    changes.clear();
    store.clearChat(id);
    EXPECT_TRUE(store.chat(id).empty());
    EXPECT_EQ(postedIDs(changes), std::vector<std::int64_t> { id });
}

TEST(MeetingStoreFailure, AFailedCreateLeavesNoMeetingAndPostsNothing)
{
    // GIVEN a file database that cannot grow any more
    TempDir dir;
    auto db = AppDatabase::open(dir / "Corvane.sqlite");
    MeetingStore store(db);
    db->writer().writeWithoutTransaction([](Connection& c) {
        const auto pages = c.fetchOne("PRAGMA page_count", [](const Row& r) { return r.get<std::int64_t>(0); });
        // Capping the database at its current page count makes SQLite refuse new pages, which
        // imitates a full disk. The limit belongs to the connection, so it is set on the writer.
        c.executeScript("PRAGMA max_page_count = " + std::to_string(*pages));
    });
    NotificationRecorder changes(MeetingStore::didChange);

    // WHEN the invited names do not fit
    EXPECT_THROW(store.create("Big", date("2026-05-01 09:00:00.000"), false, { std::string(100'000, 'n') }),
                 DatabaseError);

    // THEN the meeting row went with them, and nothing was announced
    EXPECT_TRUE(store.all().empty());
    // The recorder was attached after the setup, so a count of zero speaks for the failed create
    // alone.
    EXPECT_EQ(changes.count(), 0u);
}
