/*
 * Runs meeting search against an in-memory database, then tests the folding helpers beneath it on
 * their own. The fixture spreads known words over titles, segments, invited names, one speaker
 * name and own notes, so a query case fails when the field it relies on drops out of the search.
 * Results are compared as ordered title lists, which checks the sorting along with the matching.
 * The later tests skip the fixture and call the word splitter, the fold and its SQL form directly.
 */
#include "Storage/MeetingSearch.h"
#include "Storage/MeetingStore.h"
#include "Storage/TextFolding.h"
#include "tests/Storage/StorageTestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// GoogleTest builds a new fixture for each test, so a segment added by one test is not there in
// the next. The database is declared before the store because members initialise in declaration
// order and the store takes it.
struct MeetingSearchTest : ::testing::Test {
    std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
    MeetingStore store { db };
    std::int64_t cafe = 0, budget = 0, japanese = 0, thai = 0;

    void SetUp() override
    {
        // Start dates rise by one day per meeting, so newest first is the reverse of creation
        // order: Weekly, 定例, Budget, Café Review.
        cafe = *store.create("Café Review", date("2026-05-01 09:00:00.000"), false, { "Ingrid" }).id;
        budget = *store.create("Budget", date("2026-05-02 09:00:00.000"), false, {}).id;
        japanese = *store.create("定例", date("2026-05-03 09:00:00.000"), false, {}).id;
        thai = *store.create("Weekly", date("2026-05-04 09:00:00.000"), false, {}).id;
        insert(cafe, "we discussed the conference schedule");
        insert(budget, "the marketing budget for next quarter");
        insert(budget, "Naïve forecasts");
        insert(japanese, "来週の会議の議題を確認しました");
        insert(thai, "ok สวัสดีครับ done");
        // The inserted segments name no speaker, so "Grace" can be found only through the speaker
        // name itself.
        store.setSpeakerName(budget, 0, "Grace Hopper");
        store.setOwnNotes(thai, "bring the (draft) slides");
    }

    void insert(std::int64_t meetingID, const std::string& text)
    {
        store.insertSegment({ .meetingID = meetingID, .start = 0, .end = 1, .text = text });
    }

    std::vector<std::string> titles(const std::string& query) const
    {
        std::vector<std::string> result;
        for (const auto& meeting : store.search(query)) {
            result.push_back(meeting.title);
        }
        return result;
    }
};

} // namespace

TEST_F(MeetingSearchTest, FindsMeetingsByEveryWordAcrossFields)
{
    struct Case {
        std::string query;
        std::vector<std::string> titles;
    };
    // Multi-word cases hold one match in each half. "grace quarter" joins a speaker name with a
    // transcript word, while "conf* OR budget" finds nothing because "conf" is only in Café Review
    // and "budget" only in Budget. "market-conf" fails for the same reason, one level down: its
    // two tokens sit in segments of different meetings. The zebra pair puts the unmatched word
    // last and then first, so neither position may be skipped.
    const std::vector<Case> cases = {
        // Case, diacritics and width are ignored in titles.
        { "cafe", { "Café Review" } },
        { "CAFÉ", { "Café Review" } },
        { "ｃａｆé", { "Café Review" } },
        { "ＣＡＦＥ", { "Café Review" } },
        // Transcript words match by prefix through the full-text index, diacritics folded.
        { "conf", { "Café Review" } },
        { "naive", { "Budget" } },
        { "NAÏV", { "Budget" } },
        // Unspaced scripts match a folded substring of the transcript.
        { "会議", { "定例" } },
        { "สวัส", { "Weekly" } },
        // Words are intersected, and may match different fields.
        { "review conference", { "Café Review" } },
        { "grace quarter", { "Budget" } },
        { "budget zebra", {} },
        { "zebra budget", {} },
        // Invited names match like speaker names, own notes like titles.
        { "ingrid", { "Café Review" } },
        { "draft", { "Weekly" } },
        // Quotes and brackets around a word are dropped; inner punctuation stays.
        { "\"(conference)\"", { "Café Review" } },
        { "«Budget»", { "Budget" } },
        // No words at all: every meeting, newest first.
        { "", { "Weekly", "定例", "Budget", "Café Review" } },
        { "  \t ", { "Weekly", "定例", "Budget", "Café Review" } },
        { "… -- !!", { "Weekly", "定例", "Budget", "Café Review" } },
        // Query syntax is text, never full-text operators (and never a syntax error).
        { "conf* OR budget", {} },
        { "NEAR(budget", {} },
        { "text:budget", {} },
        // Punctuation inside a word splits it into tokens that must all start words of one segment.
        { "market-budg", { "Budget" } },
        { "market-conf", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(titles(c.query), c.titles);
    }
}

TEST_F(MeetingSearchTest, UnspacedWordsUseTheFoldedSubstringTest)
{
    struct Case {
        std::string word;
        bool unspaced;
    };
    // One letter of an unspaced script is enough, as in "abcสdef", and half-width kana counts
    // before any folding. Cyrillic uses spaces, so it stays with the index.
    for (const auto& c : std::vector<Case> { { "会議", true },
                                             { "かな", true },
                                             { "ｶﾀｶﾅ", true },
                                             { "abcสdef", true },
                                             { "abကdef", true },
                                             { "ខ្មែរ", true },
                                             { "café", false },
                                             { "Привет", false },
                                             { "", false } }) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(TextFolding::usesUnspacedScript(c.word), c.unspaced);
    }
    // A Thai letter among Latin ones makes the word a substring test, which the index would miss.
    insert(budget, "xyzกabc");
    // "yzกab" starts at the second letter of the stored word, so a prefix match could not find it.
    EXPECT_EQ(titles("yzกab"), std::vector<std::string> { "Budget" });
}

TEST(MeetingSearchWords, SplitsAtWhiteSpaceAndTrimsNonWordCharacters)
{
    EXPECT_EQ(TextFolding::searchWords(" \"hello,\"\u3000(world)  e-mail… 42% "),
              (std::vector<std::string> { "hello", "world", "e-mail", "42" }));
    // Pieces that trim down to nothing are dropped, not returned as empty strings.
    EXPECT_TRUE(TextFolding::searchWords("... ?? «»").empty());
}

TEST(TextFolding, FoldsCaseDiacriticsAndWidth)
{
    struct Case {
        std::string text, folded;
    };
    // Precomposed and combining accents must fold alike. "ｶﾞｷﾞ" is widened and also loses its
    // voicing marks, and "ß" becomes two letters, so folded text can differ in length from its
    // source.
    for (const auto& c : std::vector<Case> { { "Café", "cafe" },
                                             { "CAFÉ", "cafe" },
                                             { "Cafe\u0301", "cafe" },
                                             { "ＣＡＦＥ　１２", "cafe 12" },
                                             { "ｶﾞｷﾞ", "カキ" },
                                             { "Straße", "strasse" },
                                             { "会議", "会議" } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextFolding::fold(c.text), c.folded);
    }
}

TEST(TextFolding, TheSqlFunctionFoldsTextAndValidUtf8BlobsOnly)
{
    auto db = AppDatabase::inMemory();
    // The argument is pasted in as an SQL literal, so each call chooses the SQLite type that
    // reaches the function.
    auto fold = [&](const std::string& argument) {
        return db->writer().read([&](Connection& c) {
            // SQLite keeps custom functions per connection, so the fold is registered on the one
            // that runs the query.
            MeetingSearch::registerFold(c);
            // quote() turns a NULL result into the word NULL and wraps text in single quotes, so
            // both can be read as strings and still be told apart.
            return c.fetchOne("SELECT quote(fold(" + argument + "))", [](const Row& r) { return r.get<std::string>(0); })
                .value_or("");
        });
    };
    EXPECT_EQ(fold("'CAFÉ'"), "'cafe'");
    EXPECT_EQ(fold("CAST('Ünïcode' AS BLOB)"), "'unicode'");
    // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so this blob is not
    // valid text.
    EXPECT_EQ(fold("x'C328'"), "NULL");
    EXPECT_EQ(fold("NULL"), "NULL");
    EXPECT_EQ(fold("42"), "NULL");
    EXPECT_EQ(fold("4.5"), "NULL");
}
