#pragma once

#include "Storage/Sqlite/Connection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

//! Full-text patterns built from the tokens of the full-text table's own tokenizer, so that
//! typed text never becomes query syntax.
namespace corvane::FullTextQuery {

//! The tokens that the FTS5 tokenizer `tokenizer` (with its `arguments`, as in the table's
//! "tokenize" option) makes of `text` as a query, in order: case and diacritics folded as
//! the table folds them, punctuation dropped. Throws `DatabaseError`.
std::vector<std::string> tokens(Connection& connection, std::string_view text, const std::string& tokenizer,
                                const std::vector<std::string>& arguments);

//! A MATCH pattern in which every token must be the prefix of a word of the same row: each
//! token double-quoted (inner quotes doubled) and starred, joined by blanks. None when there
//! is no token.
std::optional<std::string> prefixPattern(const std::vector<std::string>& tokens);

} // namespace corvane::FullTextQuery
