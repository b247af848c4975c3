#include "Storage/HistoryStore.h"
#include "Storage/Sqlite/DatabaseError.h"
#include "tests/Storage/StorageTestSupport.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

DictationRecord dictation(const std::string& text, const std::string& createdAt,
                          std::optional<std::string> bundleID = std::nullopt,
                          DictationRecord::Source source = DictationRecord::Source::dictation)
{
    return DictationRecord { .createdAt = date(createdAt),
                             .source = source,
                             .appBundleID = bundleID,
                             .appName = bundleID ? std::optional<std::string>("App " + *bundleID) : std::nullopt,
                             .text = text,
                             .originalText = text,
                             .durationSeconds = 1.5,
                             .wordCount = 2,
                             .model = "parakeetV3" };
}

std::vector<std::string> textsOf(const std::vector<DictationRecord>& records)
{
    std::vector<std::string> texts;
    for (const auto& record : records) {
        texts.push_back(record.text);
    }
    return texts;
}

struct HistoryStoreTest : ::testing::Test {
    std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
    HistoryStore store { db };
    NotificationRecorder changes { HistoryStore::didChange };
};

} // namespace

TEST_F(HistoryStoreTest, SavesInsertsThenUpdatesAndPostsEachTime)
{
    // WHEN a new record is saved
    const auto saved = store.save(dictation("Hello, world", "2026-01-01 10:00:00.000", "org.notes"));

    // THEN it has an id, reads back equal, and one notification names the database
    ASSERT_TRUE(saved.id);
    EXPECT_EQ(store.latest(), saved);
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(changes.received()[0].object, db.get());
    EXPECT_TRUE(changes.received()[0].userInfo.empty());

    // WHEN it is saved again with a change, and another is saved
    auto changed = saved;
    changed.text = "Hello again";
    EXPECT_EQ(store.save(changed), changed);
    const auto second = store.save(dictation("Second", "2026-01-01 09:00:00.000"));

    // THEN the row is updated in place and the next insert gets a higher id
    EXPECT_EQ(store.recent(10, std::nullopt), (std::vector<DictationRecord> { changed, second }));
    EXPECT_GT(*second.id, *saved.id);
    EXPECT_EQ(changes.count(), 3u);

    // AND a record whose row is gone is inserted again
    store.remove(*second.id);
    EXPECT_TRUE(store.save(second).id);
    EXPECT_EQ(store.recent(10, std::nullopt).size(), 2u);
}

TEST_F(HistoryStoreTest, ListsNewestFirstByCreationThenId)
{
    const auto a = store.save(dictation("a", "2026-01-01 10:00:00.000", std::nullopt, DictationRecord::Source::file));
    const auto b = store.save(dictation("b", "2026-01-01 10:00:00.000"));
    const auto c = store.save(dictation("c", "2026-01-01 11:00:00.000"));
    EXPECT_EQ(textsOf(store.recent(10, std::nullopt)), (std::vector<std::string> { "c", "b", "a" }));
    EXPECT_EQ(textsOf(store.recent(2, std::nullopt)), (std::vector<std::string> { "c", "b" }));
    EXPECT_EQ(textsOf(store.recent(10, DictationRecord::Source::file)), (std::vector<std::string> { "a" }));
    EXPECT_EQ(textsOf(store.recent(10, DictationRecord::Source::dictation)), (std::vector<std::string> { "c", "b" }));
    EXPECT_EQ(HistoryStore(AppDatabase::inMemory()).latest(), std::nullopt);
}

TEST_F(HistoryStoreTest, SearchesEveryWordAsAPrefix)
{
    store.save(dictation("Hello, world", "2026-01-01 10:00:00.000", "org.notes"));
    store.save(dictation("Hello there", "2026-01-01 11:00:00.000", "org.mail"));
    store.save(dictation("Wörld café", "2026-01-01 12:00:00.000", "org.mail"));

    struct Case {
        std::optional<std::string> query;
        std::optional<std::string> bundleID;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        { "hel wor", std::nullopt, { "Hello, world" } },
        { "HEL", std::nullopt, { "Hello there", "Hello, world" } },
        { "hel", "org.mail", { "Hello there" } },
        { "cafe", std::nullopt, { "Wörld café" } }, // diacritics folded as the index folds them
        { std::nullopt, "org.mail", { "Wörld café", "Hello there" } },
        { std::nullopt, std::nullopt, { "Wörld café", "Hello there", "Hello, world" } },
        { "zebra", std::nullopt, {} },
        // Punctuation alone has no word, ASCII or not: no text condition.
        { "", std::nullopt, { "Wörld café", "Hello there", "Hello, world" } },
        { "?!.", std::nullopt, { "Wörld café", "Hello there", "Hello, world" } },
        { "…", std::nullopt, { "Wörld café", "Hello there", "Hello, world" } },
        { "— « » …", "org.notes", { "Hello, world" } },
        // Query syntax typed by the user is just text.
        { "hel* OR NOT \"there", std::nullopt, {} },
        { "\"hello\" there)", std::nullopt, { "Hello there" } },
        { "NEAR(hello world)", std::nullopt, {} },
        { "text:hello", std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.value_or("(none)") + " / " + c.bundleID.value_or("(any)"));
        EXPECT_EQ(textsOf(store.search(c.query, c.bundleID)), c.texts);
    }
}

TEST_F(HistoryStoreTest, ListsTheApplicationsByNameWithoutCase)
{
    auto named = [&](const std::string& bundle, std::optional<std::string> name) {
        auto record = dictation("t", "2026-01-01 10:00:00.000", bundle);
        record.appName = std::move(name);
        store.save(record);
    };
    named("org.notes", "Notes");
    named("org.notes", "notes");
    named("org.zed", "zed");
    named("org.anon", std::nullopt);
    named("org.Alpha", "Alpha");
    store.save(dictation("none", "2026-01-01 10:00:00.000"));

    EXPECT_EQ(store.apps(), (std::vector<AppRef> { { "org.anon", "org.anon" },
                                                   { "org.Alpha", "Alpha" },
                                                   { "org.notes", "notes" },
                                                   { "org.zed", "zed" } }));
}

TEST_F(HistoryStoreTest, PrunesOnTheRetentionBoundaryToTheMillisecond)
{
    const Date now = date("2026-12-31 12:00:00.000");
    struct Case {
        HistoryRetention retention;
        Date now;
        std::vector<std::string> kept;
    };
    // Rows: exactly 7 days old, 1 ms older than that, exactly 30 days old, 1 ms older, fresh.
    const std::vector<Case> cases = {
        { HistoryRetention::forever, now, { "fresh", "7d", "7d+1ms", "30d", "30d+1ms" } },
        { HistoryRetention::days7, now, { "fresh", "7d" } },
        { HistoryRetention::days30, now, { "fresh", "7d", "7d+1ms", "30d" } },
        // A cutoff inside a millisecond still deletes the row stored just before it.
        { HistoryRetention::days7, now + std::chrono::microseconds(500), { "fresh" } },
        { HistoryRetention::off, now, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.retention)));
        HistoryStore fresh(AppDatabase::inMemory());
        for (auto [text, age] : std::vector<std::pair<std::string, Date::duration>> {
                 { "30d+1ms", seconds(2'592'000) + milliseconds(1) },
                 { "30d", seconds(2'592'000) },
                 { "7d+1ms", seconds(604'800) + milliseconds(1) },
                 { "7d", seconds(604'800) },
                 { "fresh", seconds(0) } }) {
            fresh.save(dictation(text, StoredDate::format(now - age)));
        }
        NotificationRecorder pruned(HistoryStore::didChange);
        const auto expectedDeleted = std::int64_t(5 - c.kept.size());

        EXPECT_EQ(fresh.countToPrune(c.retention, c.now), expectedDeleted);
        fresh.prune(c.retention, c.now);

        EXPECT_EQ(textsOf(fresh.recent(10, std::nullopt)), c.kept);
        EXPECT_EQ(pruned.count(), expectedDeleted > 0 ? 1u : 0u);
        // Nothing left to prune: no second notification.
        fresh.prune(c.retention, c.now);
        EXPECT_EQ(pruned.count(), expectedDeleted > 0 ? 1u : 0u);
    }
}

TEST_F(HistoryStoreTest, DeletesPostOnlyWhenARowWent)
{
    const auto saved = store.save(dictation("a", "2026-01-01 10:00:00.000"));
    changes.clear();
    store.remove(*saved.id + 100);
    store.removeAll();
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_TRUE(store.recent(10, std::nullopt).empty());
    store.removeAll();
    store.remove(*saved.id);
    EXPECT_EQ(changes.count(), 1u);
}

TEST_F(HistoryStoreTest, SumsThisWeeksDictationsOnly)
{
    // Wednesday 30 December 2026; with Monday first the week began on the 28th, with Sunday
    // first on the 27th.
    const Date now = date("2026-12-30 12:00:00.000");
    auto add = [&](const char* createdAt, std::int64_t words, double seconds,
                   DictationRecord::Source source = DictationRecord::Source::dictation) {
        auto record = dictation("t", createdAt, std::nullopt, source);
        record.wordCount = words;
        record.durationSeconds = seconds;
        store.save(record);
    };
    add("2026-12-28 00:00:00.000", 50, 20);
    add("2026-12-30 11:00:00.000", 30, 10);
    add("2026-12-29 08:00:00.000", 999, 1, DictationRecord::Source::file);
    add("2026-12-27 23:59:59.999", 20, 60); // Sunday
    add("2027-01-04 00:00:00.000", 500, 1); // next Monday

    const WeekCalendar mondayFirst { 2, "UTC" };
    EXPECT_EQ(store.weekStats(now, mondayFirst), (WeekStats { 80, 2, 90.0 }));

    // The same week seen from Sunday adds Sunday's 20 words over 60 s.
    const WeekCalendar sundayFirst { 1, "UTC" };
    EXPECT_EQ(store.weekStats(now, sundayFirst), (WeekStats { 100, 3, 60.0 }));

    // A week whose speaking took longer than typing saves nothing, never a negative time.
    HistoryStore slow(AppDatabase::inMemory());
    auto record = dictation("t", "2026-12-30 10:00:00.000");
    record.wordCount = 20;
    record.durationSeconds = 60;
    slow.save(record);
    EXPECT_EQ(slow.weekStats(now, mondayFirst), (WeekStats { 20, 1, 0.0 }));

    // A calendar that cannot compute a week gives zeros.
    EXPECT_EQ(store.weekStats(now, WeekCalendar { 9, "UTC" }), WeekStats {});

    // The week starts at local midnight in the calendar's zone (UTC+9 here).
    const WeekCalendar tokyo { 2, "Asia/Tokyo" };
    EXPECT_EQ(tokyo.weekContaining(now)->start, date("2026-12-27 15:00:00.000"));
}

TEST(HistoryStoreFailure, AFullDiskFailsTheSaveCleanly)
{
    // GIVEN a file database that cannot grow any more
    TempDir dir;
    auto db = AppDatabase::open(dir / "Corvane.sqlite");
    HistoryStore store(db);
    store.save(dictation("before", "2026-01-01 10:00:00.000"));
    db->writer().writeWithoutTransaction([](Connection& c) {
        const auto pages = c.fetchOne("PRAGMA page_count", [](const Row& r) { return r.get<std::int64_t>(0); });
        c.executeScript("PRAGMA max_page_count = " + std::to_string(*pages));
    });
    NotificationRecorder changes(HistoryStore::didChange);

    // WHEN a save needs more room
    auto big = dictation(std::string(200'000, 'a'), "2026-01-02 10:00:00.000");
    try {
        store.save(big);
        FAIL() << "the save should fail";
    } catch (const DatabaseError& error) {
        // THEN it throws a clear error, posts nothing, and leaves the history as it was
        EXPECT_TRUE(error.isDiskFull()) << error.what();
    }
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_EQ(textsOf(store.recent(10, std::nullopt)), std::vector<std::string> { "before" });
    // AND the database keeps working for what fits
    EXPECT_NO_THROW(store.remove(*store.latest()->id));
    EXPECT_EQ(changes.count(), 1u);
}
