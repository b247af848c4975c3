// The local store under a large history: 100,000 dictations and 2,000 meetings of 500
// segments each, in a database file. Prints p50 and p99 of history prefix searches (with the
// bare SQL statement as a reference measured in the same run, since the machine is shared), a
// meeting search and a dictation save, and the size of the database.
#include "Storage/AppDatabase.h"
#include "Storage/HistoryStore.h"
#include "Storage/MeetingStore.h"
#include "Storage/Sqlite/DatabaseWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// At the spacing fill uses, 100,000 dictations 300 s apart cover about 347 days and 2,000 meetings
// 4 h apart about 333, so both end within the year before now. More than 105,120 dictations or
// 2,190 meetings would run into the future.
constexpr int dictationCount = 100'000;
constexpr int meetingCount = 2'000;
constexpr int segmentsPerMeeting = 500;

//! A vocabulary of common words and made-up ones, so that prefixes match realistic shares.
std::vector<std::string> makeWords(std::mt19937& random)
{
    // The fixed words are what the queries in main can hit: no syllable begins like hel, wor, meet
    // or conf, so a made-up word never matches those prefixes. Of the 4,000 entries, picked
    // uniformly, hel matches 3 (hello, help, helmet) and wor matches 4.
    std::vector<std::string> words = { "hello", "help", "helmet", "world", "work", "word", "worry", "meeting",
                                       "budget", "review", "project", "thanks", "please", "schedule", "conference",
                                       "quarter", "plan", "team", "customer", "release", "design", "question" };
    const std::vector<std::string> syllables = { "ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "pa", "qua",
                                                 "ber", "dan", "fel", "gor", "hin", "jol", "mar", "nor", "ost" };
    std::uniform_int_distribution<std::size_t> syllable(0, syllables.size() - 1);
    std::uniform_int_distribution<int> length(2, 4);
    while (words.size() < 4'000) {
        std::string word;
        for (int i = length(random); i > 0; --i) {
            word += syllables[syllable(random)];
        }
        words.push_back(word);
    }
    return words;
}

std::string sentence(std::mt19937& random, const std::vector<std::string>& words, int count)
{
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) {
            text += ' ';
        }
        text += words[pick(random)];
    }
    return text;
}

std::string japaneseSentence(std::mt19937& random, int count)
{
    static const std::vector<std::string> words = { "会議", "予算", "来週", "確認", "資料", "お願いします", "ありがとう",
                                                    "プロジェクト", "スケジュール", "です", "ました", "について", "の",
                                                    "を", "が", "は", "検討", "顧客", "設計", "リリース" };
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += words[pick(random)];
    }
    return text + "。";
}

// Writes the time as UTC text with fixed-width fields, so that for dates from 1970 on the order of
// the strings is the order of the times, as ORDER BY createdAt needs. For example
// 1,700,000,000,123 ms becomes 2023-11-14 22:13:20.123.
std::string stored(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = ms / 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms % 1000));
    return text;
}

void fill(AppDatabase& db, std::mt19937& random, const std::vector<std::string>& words)
{
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
    std::uniform_int_distribution<int> dictationLength(5, 40);
    std::uniform_int_distribution<int> segmentLength(4, 25);
    db.writer().write([&](Connection& c) {
        auto dictation = c.prepare("INSERT INTO dictation (createdAt, source, appBundleID, appName, text, originalText, "
                                   "durationSeconds, wordCount, model) VALUES (?, 'dictation', ?, ?, ?, ?, ?, ?, 'p')");
        for (int i = 0; i < dictationCount; ++i) {
            // One draw sets text length, word count and duration together: 10 words give 4.0 s, or
            // 150 words a minute.
            const int n = dictationLength(random);
            const auto text = sentence(random, words, n);
            // The twelve applications take turns, so app.3, which main filters by, owns 8,334 of
            // the 100,000 rows.
            dictation.bindAll(stored(start + std::chrono::seconds(i * 300)), "app." + std::to_string(i % 12),
                              "App " + std::to_string(i % 12), text, text, n * 0.4, n);
            dictation.run();
            // SQLite takes new bindings only on a statement that has been reset, so this must come
            // before the next round's bindAll.
            dictation.reset();
        }
        auto meeting = c.prepare("INSERT INTO meeting (title, startedAt, endedAt, status) VALUES (?, ?, ?, 'done')");
        auto segment = c.prepare("INSERT INTO meeting_segment (meetingID, source, speaker, start, \"end\", text, isFinal) "
                                 "VALUES (?, 'them', ?, ?, ?, ?, 1)");
        auto speaker = c.prepare("INSERT INTO meeting_speaker (meetingID, speaker, name) VALUES (?, ?, ?)");
        for (int m = 0; m < meetingCount; ++m) {
            const auto begin = start + std::chrono::hours(m * 4);
            meeting.bindAll(sentence(random, words, 3), stored(begin), stored(begin + std::chrono::hours(1)));
            meeting.run();
            meeting.reset();
            // Has to be read before the segments go in, because each of those inserts moves the
            // connection's last row id.
            const auto id = c.lastInsertRowID();
            // Every tenth meeting is held in Japanese, written without spaces.
            const bool japanese = m % 10 == 0;
            for (int s = 0; s < segmentsPerMeeting; ++s) {
                const auto text = japanese ? japaneseSentence(random, segmentLength(random))
                                           : sentence(random, words, segmentLength(random));
                // Speakers 0, 1 and 2 alternate. A segment lasts 5.5 s and one starts every 6 s,
                // so the last, s = 499, runs from 2994.0 to 2999.5 s, inside the meeting's hour.
                segment.bindAll(id, s % 3, s * 6.0, s * 6.0 + 5.5, text);
                segment.run();
                segment.reset();
            }
            // Names the same three numbers that s % 3 gives the segments; change both together.
            for (int s = 0; s < 3; ++s) {
                speaker.bindAll(id, s, sentence(random, words, 2));
                speaker.run();
                speaker.reset();
            }
        }
    });
}

struct Percentiles {
    double p50, p99;
};

Percentiles measure(int runs, const std::function<void(int)>& body);

//! Measures `body` and prints its percentiles with the row count of its last run.
void run(const char* what, int runs, std::size_t& rows, const std::function<void(int)>& body);

// Times each call by itself on the steady clock, which does not jump when the system time is set,
// and hands the body its run number so that it can vary the work. runs must be at least 1, as the
// percentiles are read from the sorted times.
Percentiles measure(int runs, const std::function<void(int)>& body)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        body(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::sort(ms.begin(), ms.end());
    // Picks by rank without interpolation: 300 runs give entries 150 and 297 of the sorted times.
    // With 100 runs or fewer the p99 entry is the slowest run.
    return { ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)] };
}

void report(const char* what, Percentiles p, const std::size_t& rows)
{
    std::printf("%-52s p50 %8.3f ms   p99 %8.3f ms   (%zu rows)\n", what, p.p50, p.p99, rows);
}

void run(const char* what, int runs, std::size_t& rows, const std::function<void(int)>& body)
{
    // Must finish before the report: the body writes rows through the caller's variable, and
    // report prints what the last run left there.
    const auto percentiles = measure(runs, body);
    report(what, percentiles, rows);
}

} // namespace

int main(int argc, char** argv)
{
    // With a file argument the database is kept there (and reused when it exists).
    const bool keep = argc > 1;
    const fs::path dir = fs::temp_directory_path() / ("corvane-storage-bench-" + std::to_string(::getpid()));
    const fs::path file = keep ? fs::path(argv[1]) : dir / "Corvane.sqlite";
    // Asked before AppDatabase::open, because once the file has been created a fresh database
    // could not be told from a filled one.
    const bool exists = fs::exists(file);
    // With a fixed seed and the same standard library the vocabulary is the same in each run.
    // makeWords draws first whether or not fill follows, so a reused file still goes with the same
    // words.
    std::mt19937 random(42);
    const auto words = makeWords(random);
    auto db = AppDatabase::open(file);

    if (!exists) {
        const auto fillStart = Clock::now();
        fill(*db, random, words);
        std::printf("filled %d dictations and %d meetings x %d segments in %.1f s\n", dictationCount, meetingCount,
                    segmentsPerMeeting, std::chrono::duration<double>(Clock::now() - fillStart).count());
    }
    // Moves the write-ahead log into the database file and cuts the log to zero length, so that
    // the searches do not read through what the fill left there. SQLite refuses a checkpoint
    // inside a write transaction, hence the call without one.
    db->writer().writeWithoutTransaction([](Connection& c) { c.executeScript("PRAGMA wal_checkpoint(TRUNCATE)"); });

    HistoryStore history(db);
    MeetingStore meetings(db);
    std::size_t rows = 0;

    run("history search \"hel wor\"", 300, rows,
        [&](int) { rows = history.search(std::string("hel wor"), std::nullopt).size(); });
    const std::vector<std::string> typed = { "hel wor", "meet", "budget rev", "proj sched", "thanks please" };
    for (const auto& query : typed) {
        const std::string what = "history search \"" + query + "\"";
        run(what.c_str(), 200, rows, [&](int) { rows = history.search(query, std::nullopt).size(); });
    }
    // 500 runs give each query 100 turns, so the percentiles describe the mixture and p99 leans
    // towards the slowest query. The printed row count is that of run 499, which takes index 4,
    // thanks please.
    run("history search, the five queries in turn", 500, rows,
        [&](int i) { rows = history.search(typed[std::size_t(i) % typed.size()], std::nullopt).size(); });
    // The reference: the same SQL statement stepped by SQLite alone, no mapping to records.
    // Its ratio to the store's search shows what the store adds on this machine under its load.
    for (const auto& query : { std::string("hel wor"), std::string("meet") }) {
        // Builds the full-text pattern, each word quoted and followed by a star for a prefix
        // match: hel wor becomes "hel"* "wor"*, which asks for both. The split is at the first
        // space only, so a query here may have one or two words.
        const auto pattern = "\"" + query.substr(0, query.find(' ')) + "\"*"
            + (query.find(' ') == std::string::npos ? "" : " \"" + query.substr(query.find(' ') + 1) + "\"*");
        const auto bare = measure(200, [&](int) {
            rows = db->writer().read([&](Connection& c) {
                auto statement = c.prepare("SELECT * FROM dictation WHERE 1 AND id IN (SELECT rowid FROM dictation_fts "
                                           "WHERE dictation_fts MATCH ?) ORDER BY createdAt DESC, id DESC");
                statement.bind(1, pattern);
                std::size_t n = 0;
                while (statement.step()) {
                    ++n;
                }
                return n;
            });
        });
        const auto store = measure(200, [&](int) { rows = history.search(query, std::nullopt).size(); });
        const std::string what = "reference: bare statement for \"" + query + "\"";
        report(what.c_str(), bare, rows);
        std::printf("%-52s p50 %8.2f x    p99 %8.2f x\n", "  store search / bare statement", store.p50 / bare.p50,
                    store.p99 / bare.p99);
    }
    run("history search \"wor\" in one application", 300, rows,
        [&](int) { rows = history.search(std::string("wor"), std::string("app.3")).size(); });
    run("meeting search \"budget review\"", 100, rows, [&](int) { rows = meetings.search("budget review").size(); });
    run("meeting search \"conf\"", 100, rows, [&](int) { rows = meetings.search("conf").size(); });
    run("meeting search \"予算\" (folded scan of every segment)", 5, rows,
        [&](int) { rows = meetings.search("予算").size(); });

    std::uniform_int_distribution<int> length(5, 40);
    // Comes after the searches because each run adds a row, which could change their counts; a
    // kept file grows by 500 dictations with each bench run. Making the random sentence is part of
    // the measured time.
    run("dictation save", 500, rows, [&](int) {
        const auto text = sentence(random, words, length(random));
        history.save({ .createdAt = std::chrono::system_clock::now(),
                       .appBundleID = "app.1",
                       .appName = "App 1",
                       .text = text,
                       .originalText = text,
                       .durationSeconds = 4,
                       .wordCount = 10,
                       .model = "p" });
        rows = 1;
    });

    // Sizes are read while the database is open, since SQLite normally removes the log when the
    // last connection closes. A missing log only sets error and prints as 0.0, while a missing
    // database file throws.
    std::uintmax_t size = fs::file_size(file);
    std::error_code error;
    const auto wal = fs::file_size(fs::path(file.string() + "-wal"), error);
    std::printf("database size %.1f MB (+ %.1f MB write-ahead log)\n", double(size) / 1e6,
                error ? 0.0 : double(wal) / 1e6);
    db.reset();
    if (!keep) {
        fs::remove_all(dir);
    }
    return 0;
}
