/*
 * Borrows an FTS5 tokenizer through SQLite's extension interface to split typed text, then turns
 * the tokens into a MATCH pattern. `tokens` gets the interface from the connection, creates a
 * tokenizer instance for that one call and gathers what it emits. `prefixPattern` needs only the
 * token list, no connection.
 */
#include "Storage/Sqlite/FullTextQuery.h"

#include "Storage/Sqlite/DatabaseError.h"

#include <sqlite3.h>

namespace corvane::FullTextQuery {

namespace {

// The interface pointer does not come back as a result column: running `fts5(?1)` writes it
// through the bound address of `api`. The type string must match exactly, or the module ignores
// the pointer and `api` stays null.
fts5_api* fullTextApi(Connection& connection)
{
    fts5_api* api = nullptr;
    auto statement = connection.prepare("SELECT fts5(?1)");
    const int result = sqlite3_bind_pointer(statement.handle(), 1, &api, "fts5_api_ptr", nullptr);
    if (result != SQLITE_OK) {
        throw DatabaseError::fromConnection(connection.handle(), result, "reaching the full-text module");
    }
    statement.run();
    if (!api) {
        throw DatabaseError(SQLITE_ERROR, "The full-text module is not available.");
    }
    return api;
}

int collect(void* context, int flags, const char* token, int size, int, int)
{
    // A colocated token is a synonym at the position of the token before it. Kept, it would become
    // one more word that the row must contain.
    if ((flags & FTS5_TOKEN_COLOCATED) == 0 && size > 0) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(token, std::size_t(size));
    }
    return SQLITE_OK;
}

} // namespace

std::vector<std::string> tokens(Connection& connection, std::string_view text, const std::string& tokenizer,
                                const std::vector<std::string>& arguments)
{
    fts5_api* api = fullTextApi(connection);
    void* userData = nullptr;
    fts5_tokenizer methods {};
    int result = api->xFindTokenizer(api, tokenizer.c_str(), &userData, &methods);
    if (result != SQLITE_OK) {
        throw DatabaseError(result, "The full-text tokenizer " + tokenizer + " is not available.");
    }
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    Fts5Tokenizer* instance = nullptr;
    result = methods.xCreate(userData, argv.data(), int(argv.size()), &instance);
    if (result != SQLITE_OK) {
        throw DatabaseError(result, "The full-text tokenizer " + tokenizer + " cannot be made.");
    }
    std::vector<std::string> found;
    result = methods.xTokenize(instance, &found, FTS5_TOKENIZE_QUERY, text.data(), int(text.size()), collect);
    // Deleted before the result is checked, so that a failed run releases the instance too.
    methods.xDelete(instance);
    if (result != SQLITE_OK) {
        throw DatabaseError(result, "The full-text tokenizer " + tokenizer + " failed.");
    }
    return found;
}

std::optional<std::string> prefixPattern(const std::vector<std::string>& tokens)
{
    if (tokens.empty()) {
        return std::nullopt;
    }
    std::string pattern;
    for (const auto& token : tokens) {
        if (!pattern.empty()) {
            pattern += ' ';
        }
        // Inside an FTS5 string only the double quote is special, and doubling it keeps it
        // literal: the tokens ab and c"d give "ab"* "c""d"*.
        pattern += '"';
        for (char c : token) {
            pattern += c;
            if (c == '"') {
                pattern += '"';
            }
        }
        pattern += "\"*";
    }
    return pattern;
}

} // namespace corvane::FullTextQuery
