#pragma once

#include "Base/Error.h"

#include <string>
#include <string_view>

struct sqlite3;

namespace corvane {

//! An error reported by SQLite: the statement failed, the file is not a database or is
//! corrupt, the disk is full, a constraint was violated. The store's callers catch it as
//! `corvane::Error`; it never ends the process.
class DatabaseError : public Error {
public:
    DatabaseError(int extendedResultCode, const std::string& message);

    //! The error as the connection reports it now, with `context` (what was attempted).
    static DatabaseError fromConnection(sqlite3* connection, int resultCode, std::string_view context);

    //! SQLite's primary result code (the low byte), e.g. 13 for a full disk.
    int resultCode() const { return extendedResultCode_ & 0xff; }
    int extendedResultCode() const { return extendedResultCode_; }

    //! The disk (or the database's page limit) is full.
    bool isDiskFull() const;
    //! The file is not a database or its content is damaged.
    bool isCorrupt() const;

private:
    int extendedResultCode_;
};

} // namespace corvane
