/*
 * Runs each block on the one in-memory connection while holding a mutex, so accesses never
 * overlap; reads and writes differ only in the kind of transaction opened around the block.
 */
#include "Storage/Sqlite/DatabaseQueue.h"

#include <sqlite3.h>

namespace corvane {

// SQLite's own connection mutex is switched off because `lock_` already serialises the use of the
// connection.
DatabaseQueue::DatabaseQueue()
    : connection_(std::make_unique<Connection>(":memory:",
                                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY
                                                   | SQLITE_OPEN_NOMUTEX))
{
}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::readBlock(const Body& body)
{
    std::lock_guard lock(lock_);
    connection_->inTransaction(Connection::TransactionKind::deferred, [&] { body(*connection_); });
}

void DatabaseQueue::writeBlock(const Body& body)
{
    std::lock_guard lock(lock_);
    connection_->inTransaction(Connection::TransactionKind::immediate, [&] { body(*connection_); });
}

void DatabaseQueue::barrierBlock(const Body& body)
{
    std::lock_guard lock(lock_);
    body(*connection_);
}

} // namespace corvane
