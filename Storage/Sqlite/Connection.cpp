/*
 * Wraps one SQLite handle from opening to closing and turns failing result codes into exceptions.
 * Scripts go straight to SQLite, and transactions are built from such scripts around a caller's
 * body. Custom SQL functions pass through a C callback that keeps C++ exceptions out of SQLite's
 * frames.
 */
#include "Storage/Sqlite/Connection.h"

#include "Storage/Sqlite/DatabaseError.h"

#include <sqlite3.h>

#include <exception>
#include <new>

namespace corvane {

Connection::Connection(const std::string& path, int openFlags)
{
    const int result = sqlite3_open_v2(path.c_str(), &handle_, openFlags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (result != SQLITE_OK) {
        // The error text is read from the handle, so it must be built before the close. SQLite
        // usually supplies a handle even when opening fails, and it has to be released.
        auto error = DatabaseError::fromConnection(handle_, result, "opening the database");
        sqlite3_close_v2(handle_);
        throw error;
    }
    sqlite3_busy_timeout(handle_, 5000);
    // A constructor that throws never reaches the destructor, so the handle is closed here.
    try {
        executeScript("PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close_v2(handle_);
        throw;
    }
}

Connection::~Connection()
{
    sqlite3_close_v2(handle_);
}

void Connection::executeScript(std::string_view sql)
{
    // SQLite needs a terminating zero, which a string view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int result = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (result != SQLITE_OK) {
        throw DatabaseError::fromConnection(handle_, result, "running a statement");
    }
}

std::int64_t Connection::lastInsertRowID() const
{
    return sqlite3_last_insert_rowid(handle_);
}

bool Connection::isInTransaction() const
{
    return sqlite3_get_autocommit(handle_) == 0;
}

void Connection::rollbackQuietly() noexcept
{
    // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail. A COMMIT
    // that fails because the database is busy leaves it open, and it is undone here.
    if (isInTransaction()) {
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Connection::inTransaction(TransactionKind kind, const std::function<void()>& body)
{
    executeScript(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    try {
        body();
        executeScript("COMMIT");
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

namespace {

// SQLite carries user data as a void pointer, to which a function pointer does not portably
// convert, so it travels inside this object.
struct RegisteredFunction {
    Connection::ScalarFunction function;
};

//! What SQLite calls: the function's exception becomes the statement's error, since it must
//! never unwind through SQLite.
void callFunction(sqlite3_context* context, int count, sqlite3_value** arguments) noexcept
{
    const auto* registered = static_cast<const RegisteredFunction*>(sqlite3_user_data(context));
    try {
        registered->function(context, count, arguments);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "a function failed", -1);
    }
}

void releaseFunction(void* registered) noexcept
{
    delete static_cast<RegisteredFunction*>(registered);
}

} // namespace

void Connection::registerFunction(const std::string& name, int arity, ScalarFunction function)
{
    if (functions_.contains(name)) {
        return;
    }
    // SQLite releases the record itself, also when the registration fails.
    const int result = sqlite3_create_function_v2(handle_, name.c_str(), arity, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                  new RegisteredFunction { function }, callFunction, nullptr, nullptr,
                                                  releaseFunction);
    if (result != SQLITE_OK) {
        throw DatabaseError::fromConnection(handle_, result, "registering a function");
    }
    // Recorded only after success, so a failed registration can be tried again.
    functions_.insert(name);
}

} // namespace corvane
