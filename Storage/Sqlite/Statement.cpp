/*
 * Wraps the life of one SQLite statement: prepare, bind, step, reset, finalise. Failures while
 * preparing, binding or stepping become `DatabaseError`. After `step` returns true, `row` hands
 * out a view that borrows both the statement and the cached column names, so the statement must
 * stay in place while that row is used.
 */
#include "Storage/Sqlite/Statement.h"

#include "Storage/Sqlite/DatabaseError.h"
#include "Storage/Sqlite/StoredDate.h"

#include <sqlite3.h>

namespace corvane {

Statement::Statement(sqlite3* connection, std::string_view sql) : connection_(connection)
{
    const int result = sqlite3_prepare_v2(connection, sql.data(), int(sql.size()), &statement_, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        throw DatabaseError::fromConnection(connection, result, "preparing a statement");
    }
    // Empty text or a lone comment prepares without an error but leaves the handle null, so it
    // needs a test of its own.
    if (!statement_) {
        throw DatabaseError(SQLITE_MISUSE, "The statement text holds no statement.");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(other.statement_), columnNames_(std::move(other.columnNames_))
{
    // The source keeps a null handle, which finalising ignores; otherwise both destructors would
    // finalise the same statement.
    other.statement_ = nullptr;
}

void Statement::check(int result, const char* action) const
{
    if (result != SQLITE_OK) {
        throw DatabaseError::fromConnection(connection_, result, action);
    }
}

void Statement::bindInteger(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(statement_, index, value), "binding an integer");
}

void Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(statement_, index, value), "binding a number");
}

void Statement::bind(int index, std::string_view value)
{
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "binding a text");
}

void Statement::bind(int index, Date value)
{
    // The formatted string lives only until the end of this call, so it depends on the text
    // overload making SQLite copy the bytes.
    bind(index, std::string_view(StoredDate::format(value)));
}

void Statement::bind(int index, std::nullopt_t)
{
    check(sqlite3_bind_null(statement_, index), "binding NULL");
}

bool Statement::step()
{
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // Report the error before reset clears it, then make the statement reusable.
    auto error = DatabaseError::fromConnection(connection_, result, "running a statement");
    sqlite3_reset(statement_);
    throw error;
}

const std::vector<std::string>& Statement::columnNames() const
{
    // The names are looked up on the first call and kept across `reset`, since running again with
    // other bindings does not change the columns.
    if (columnNames_.empty()) {
        const int count = sqlite3_column_count(statement_);
        for (int column = 0; column < count; ++column) {
            const char* name = sqlite3_column_name(statement_, column);
            columnNames_.emplace_back(name ? name : "");
        }
    }
    return columnNames_;
}

void Statement::reset()
{
    // The reset result is ignored because it only repeats the error of the last step, which `step`
    // has already thrown. Resetting alone would keep the old bindings; clearing them makes a
    // parameter that is not bound again NULL.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int Statement::run()
{
    while (step()) {
    }
    // SQLite keeps this count per connection, for its latest INSERT, UPDATE or DELETE, so it is
    // meaningful only after such a statement. Rows changed by triggers are not included.
    return sqlite3_changes(connection_);
}

} // namespace corvane
