#include "Storage/HistoryStore.h"

#include "Base/NotificationCenter.h"
#include "Storage/Records/RecordRows.h"
#include "Storage/Sqlite/DatabaseWriter.h"
#include "Storage/Sqlite/FullTextQuery.h"
#include "Storage/Sqlite/StoredDate.h"

namespace corvane {

const std::string HistoryStore::didChange = "Corvane.HistoryStore.didChange";

namespace {

constexpr const char* newestFirst = " ORDER BY createdAt DESC, id DESC";

//! The pruning condition of a retention other than `forever`, as SQL and the cutoff text.
std::string pruneCondition(HistoryRetention retention, Date now, std::optional<std::string>& cutoff)
{
    using std::chrono::seconds;
    switch (retention) {
    case HistoryRetention::days30: cutoff = StoredDate::formatRoundingUp(now - seconds(2'592'000)); break;
    case HistoryRetention::days7: cutoff = StoredDate::formatRoundingUp(now - seconds(604'800)); break;
    case HistoryRetention::off:
    case HistoryRetention::forever: cutoff.reset(); break;
    }
    return cutoff ? " WHERE createdAt < ?" : "";
}

} // namespace

void HistoryStore::postDidChange() const
{
    NotificationCenter::shared().post(didChange, db_.get());
}

DictationRecord HistoryStore::save(const DictationRecord& record) const
{
    auto saved = db_->writer().write([&](Connection& connection) {
        DictationRecord copy = record;
        if (copy.id && RecordRows::update(connection, copy)) {
            return copy;
        }
        copy.id = RecordRows::insert(connection, copy);
        return copy;
    });
    postDidChange();
    return saved;
}

std::optional<DictationRecord> HistoryStore::latest() const
{
    auto records = recent(1, std::nullopt);
    if (records.empty()) {
        return std::nullopt;
    }
    return records.front();
}

std::vector<DictationRecord> HistoryStore::recent(std::int64_t limit,
                                                  std::optional<DictationRecord::Source> source) const
{
    return db_->writer().read([&](Connection& connection) {
        if (source) {
            return connection.fetchAll(std::string("SELECT * FROM dictation WHERE source = ?") + newestFirst
                                           + " LIMIT ?",
                                       RecordRows::dictation, rawValue(*source), limit);
        }
        return connection.fetchAll(std::string("SELECT * FROM dictation") + newestFirst + " LIMIT ?",
                                   RecordRows::dictation, limit);
    });
}

std::vector<DictationRecord> HistoryStore::search(const std::optional<std::string>& query,
                                                  const std::optional<std::string>& bundleID) const
{
    return db_->writer().read([&](Connection& connection) {
        std::optional<std::string> pattern;
        if (query) {
            // The table's own tokenizer (unicode61, default options) decides what a word is, so
            // a query of punctuation alone, ASCII or not, has no word and matches like no query.
            pattern = FullTextQuery::prefixPattern(FullTextQuery::tokens(connection, *query, "unicode61", {}));
        }
        std::string sql = "SELECT * FROM dictation WHERE 1";
        if (pattern) {
            sql += " AND id IN (SELECT rowid FROM dictation_fts WHERE dictation_fts MATCH ?)";
        }
        if (bundleID) {
            sql += " AND appBundleID = ?";
        }
        sql += newestFirst;
        auto statement = connection.prepare(sql);
        int index = 0;
        if (pattern) {
            statement.bind(++index, *pattern);
        }
        if (bundleID) {
            statement.bind(++index, *bundleID);
        }
        std::vector<DictationRecord> records;
        while (statement.step()) {
            records.push_back(RecordRows::dictation(statement.row()));
        }
        return records;
    });
}

std::vector<AppRef> HistoryStore::apps() const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchAll("SELECT appBundleID, MAX(appName) AS appName FROM dictation\n"
                                   "WHERE appBundleID IS NOT NULL GROUP BY appBundleID ORDER BY appName COLLATE NOCASE",
                                   [](const Row& row) {
                                       auto bundleID = row.get<std::string>(0);
                                       auto name = row.get<std::optional<std::string>>(1);
                                       return AppRef { bundleID, name.value_or(bundleID) };
                                   });
    });
}

void HistoryStore::remove(std::int64_t id) const
{
    const int deleted = db_->writer().write(
        [&](Connection& connection) { return connection.execute("DELETE FROM dictation WHERE id = ?", id); });
    if (deleted > 0) {
        postDidChange();
    }
}

void HistoryStore::removeAll() const
{
    const int deleted
        = db_->writer().write([&](Connection& connection) { return connection.execute("DELETE FROM dictation"); });
    if (deleted > 0) {
        postDidChange();
    }
}

void HistoryStore::prune(HistoryRetention retention, Date now) const
{
    if (retention == HistoryRetention::forever) {
        return;
    }
    std::optional<std::string> cutoff;
    const std::string sql = "DELETE FROM dictation" + pruneCondition(retention, now, cutoff);
    const int deleted = db_->writer().write([&](Connection& connection) {
        return cutoff ? connection.execute(sql, *cutoff) : connection.execute(sql);
    });
    if (deleted > 0) {
        postDidChange();
    }
}

std::int64_t HistoryStore::countToPrune(HistoryRetention retention, Date now) const
{
    if (retention == HistoryRetention::forever) {
        return 0;
    }
    std::optional<std::string> cutoff;
    const std::string sql = "SELECT COUNT(*) FROM dictation" + pruneCondition(retention, now, cutoff);
    auto count = [](const Row& row) { return row.get<std::int64_t>(0); };
    return db_->writer().read([&](Connection& connection) {
        return (cutoff ? connection.fetchOne(sql, count, *cutoff) : connection.fetchOne(sql, count)).value_or(0);
    });
}

WeekStats HistoryStore::weekStats(Date now, const WeekCalendar& calendar) const
{
    const auto week = calendar.weekContaining(now);
    if (!week) {
        return {};
    }
    return db_->writer().read([&](Connection& connection) {
        auto stats = connection.fetchOne(
            "SELECT COUNT(*) AS n, COALESCE(SUM(wordCount), 0) AS w,\n"
            "       COALESCE(SUM(durationSeconds), 0) AS s\n"
            "FROM dictation WHERE source = 'dictation' AND createdAt >= ? AND createdAt < ?",
            [](const Row& row) {
                const auto words = row.get<std::int64_t>("w");
                const double saved = double(words) / 40.0 * 60.0 - row.get<double>("s");
                return WeekStats { words, row.get<std::int64_t>("n"), saved < 0 ? 0.0 : saved };
            },
            week->start, week->end);
        return stats.value_or(WeekStats {});
    });
}

} // namespace corvane
