#pragma once

#include "Storage/Sqlite/Connection.h"

#include <cstdint>
#include <set>
#include <string>

//! The transcript side of meeting search, run inside the search's read transaction.
namespace corvane::MeetingSearch {

//! Registers the SQL function `fold(x)` on `connection` (once): text, or a blob of valid
//! UTF-8, folded as `TextFolding::fold`; NULL for anything else.
void registerFold(Connection& connection);

//! The ids of meetings with at least one transcript segment matching `word`: by a folded
//! substring test for words of unspaced scripts, else by the full-text index, each token of
//! the word as a word prefix.
std::set<std::int64_t> segmentMatches(Connection& connection, const std::string& word);

} // namespace corvane::MeetingSearch
