/*
 * Reads the columns of a statement's current row straight from SQLite, by index or by name. A
 * typed read passes `requireValue` first, which rejects a bad index or a NULL; the converters
 * behind it rely on that and check neither.
 */
#include "Storage/Sqlite/Row.h"

#include "Storage/Sqlite/RowDecodingError.h"
#include "Storage/Sqlite/StoredDate.h"

#include <sqlite3.h>

namespace corvane {

namespace {

// SQLite can return no name, for instance when memory runs out; the index then stands in, which is
// enough for an error message.
std::string columnName(sqlite3_stmt* statement, int column)
{
    const char* name = sqlite3_column_name(statement, column);
    return name ? name : std::to_string(column);
}

} // namespace

int Row::columnCount() const
{
    return sqlite3_column_count(statement_);
}

// The match is exact, including case, and the first one wins: when a join yields two columns named
// id, the left one is returned.
int Row::index(std::string_view name) const
{
    if (names_) {
        for (std::size_t column = 0; column < names_->size(); ++column) {
            if ((*names_)[column] == name) {
                return int(column);
            }
        }
        throw RowDecodingError("The row has no column " + std::string(name) + ".");
    }
    const int count = columnCount();
    for (int column = 0; column < count; ++column) {
        const char* candidate = sqlite3_column_name(statement_, column);
        if (candidate && name == candidate) {
            return column;
        }
    }
    throw RowDecodingError("The row has no column " + std::string(name) + ".");
}

bool Row::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

void Row::requireValue(int column) const
{
    // The range comes first because SQLite leaves the result of asking for a column outside the
    // row undefined.
    if (column < 0 || column >= columnCount()) {
        throw RowDecodingError("The row has no column " + std::to_string(column) + ".");
    }
    if (isNull(column)) {
        throw RowDecodingError("The column " + columnName(statement_, column) + " is NULL.");
    }
}

std::int64_t Row::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double Row::real(int column) const
{
    return sqlite3_column_double(statement_, column);
}

std::string_view Row::text(int column) const
{
    // The text must be fetched before its size: the first call may convert the value to UTF-8, and
    // the size has to be that of the converted bytes. The view points into SQLite's memory, so
    // callers copy or parse it before the statement moves on.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string_view(bytes, std::size_t(size)) : std::string_view();
}

Date Row::date(int column) const
{
    const auto stored = text(column);
    if (auto parsed = StoredDate::parse(stored)) {
        return *parsed;
    }
    throw RowDecodingError("The column " + columnName(statement_, column) + " holds no date: \"" + std::string(stored)
                           + "\".");
}

} // namespace corvane
