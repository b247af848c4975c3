/*
 * Turns a SQLite result code and the connection's own message into one exception, and classifies
 * it by the primary code.
 */
#include "Storage/Sqlite/DatabaseError.h"

#include <sqlite3.h>

namespace corvane {

DatabaseError::DatabaseError(int extendedResultCode, const std::string& message)
    : Error(message), extendedResultCode_(extendedResultCode)
{
}

DatabaseError DatabaseError::fromConnection(sqlite3* connection, int resultCode, std::string_view context)
{
    const int extended = connection ? sqlite3_extended_errcode(connection) : resultCode;
    // The connection's extended code is used only if its low byte matches the given code: 19 with
    // 787 on the connection gives 787, since 787 & 0xff is 19. Otherwise it describes another
    // error and the given code stays.
    const int code = (extended & 0xff) == (resultCode & 0xff) ? extended : resultCode;
    std::string message = "SQLite error " + std::to_string(code) + " (" + sqlite3_errstr(code) + ")";
    if (connection) {
        const char* detail = sqlite3_errmsg(connection);
        if (detail && std::string_view(detail) != sqlite3_errstr(code)) {
            message += ": ";
            message += detail;
        }
    }
    if (!context.empty()) {
        message += " (";
        message += context;
        message += ")";
    }
    return DatabaseError(code, message);
}

bool DatabaseError::isDiskFull() const
{
    return resultCode() == SQLITE_FULL;
}

bool DatabaseError::isCorrupt() const
{
    return resultCode() == SQLITE_CORRUPT || resultCode() == SQLITE_NOTADB;
}

} // namespace corvane
