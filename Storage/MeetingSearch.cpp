#include "Storage/MeetingSearch.h"

#include "Storage/MeetingStore.h"
#include "Storage/Records/RecordRows.h"
#include "Storage/Sqlite/DatabaseWriter.h"
#include "Storage/Sqlite/FullTextQuery.h"
#include "Storage/TextFolding.h"

#include <sqlite3.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace corvane {

namespace {

bool isValidUTF8(const unsigned char* bytes, int32_t length)
{
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments)
{
    sqlite3_value* value = arguments[0];
    const int type = sqlite3_value_type(value);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) {
        sqlite3_result_null(context);
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(type == SQLITE_TEXT ? sqlite3_value_text(value)
                                                                                : sqlite3_value_blob(value));
    const int length = sqlite3_value_bytes(value);
    if (type == SQLITE_BLOB && !isValidUTF8(bytes, length)) {
        sqlite3_result_null(context);
        return;
    }
    const auto folded = TextFolding::fold(std::string_view(reinterpret_cast<const char*>(bytes), std::size_t(length)));
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

using Candidate = std::pair<std::int64_t, std::string>;

//! Titles, speaker and invited names and own notes, folded once per search.
std::vector<Candidate> foldedCandidates(Connection& connection)
{
    auto pair = [](const Row& row) {
        return Candidate { row.get<std::int64_t>(0), TextFolding::fold(row.get<std::string>(1)) };
    };
    std::vector<Candidate> candidates = connection.fetchAll("SELECT id, title FROM meeting", pair);
    for (const char* sql : { "SELECT meetingID, name FROM meeting_speaker UNION ALL SELECT meetingID, name FROM "
                             "meeting_invited",
                             "SELECT meetingID, text FROM meeting_own_notes" }) {
        auto more = connection.fetchAll(sql, pair);
        candidates.insert(candidates.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return candidates;
}

std::set<std::int64_t> meetingIDs(Connection& connection, const std::string& sql, const std::string& argument)
{
    std::set<std::int64_t> ids;
    auto statement = connection.prepare(sql);
    statement.bind(1, argument);
    while (statement.step()) {
        ids.insert(statement.row().get<std::int64_t>(0));
    }
    return ids;
}

} // namespace

void MeetingSearch::registerFold(Connection& connection)
{
    connection.registerFunction("fold", 1, foldFunction);
}

std::set<std::int64_t> MeetingSearch::segmentMatches(Connection& connection, const std::string& word)
{
    if (TextFolding::usesUnspacedScript(word)) {
        const auto folded = TextFolding::fold(word);
        if (folded.empty()) {
            return {};
        }
        registerFold(connection);
        return meetingIDs(connection, "SELECT meetingID FROM meeting_segment WHERE instr(fold(text), ?) > 0", folded);
    }
    const auto pattern = FullTextQuery::prefixPattern(
        FullTextQuery::tokens(connection, word, "unicode61", { "remove_diacritics", "2" }));
    if (!pattern) {
        return {};
    }
    return meetingIDs(connection,
                      "SELECT meetingID FROM meeting_segment\n"
                      "WHERE id IN (SELECT rowid FROM meeting_segment_fts WHERE meeting_segment_fts MATCH ?)",
                      *pattern);
}

std::vector<MeetingRecord> MeetingStore::search(const std::string& query) const
{
    const auto words = TextFolding::searchWords(query);
    if (words.empty()) {
        return all();
    }
    return db_->writer().read([&](Connection& connection) -> std::vector<MeetingRecord> {
        const auto candidates = foldedCandidates(connection);
        std::optional<std::set<std::int64_t>> result;
        for (const auto& word : words) {
            auto matches = MeetingSearch::segmentMatches(connection, word);
            const auto folded = TextFolding::fold(word);
            for (const auto& [id, text] : candidates) {
                // An empty needle would be found everywhere; a word that folds to nothing
                // matches no text.
                if (!folded.empty() && text.find(folded) != std::string::npos) {
                    matches.insert(id);
                }
            }
            if (result) {
                std::set<std::int64_t> both;
                std::set_intersection(result->begin(), result->end(), matches.begin(), matches.end(),
                                      std::inserter(both, both.end()));
                result = std::move(both);
            } else {
                result = std::move(matches);
            }
            if (result->empty()) {
                return {};
            }
        }
        std::vector<MeetingRecord> meetings;
        auto statement = connection.prepare("SELECT * FROM meeting ORDER BY startedAt DESC, id DESC");
        while (statement.step()) {
            const Row row = statement.row();
            if (result->contains(row.get<std::int64_t>("id"))) {
                meetings.push_back(RecordRows::meeting(row));
            }
        }
        return meetings;
    });
}

} // namespace corvane
