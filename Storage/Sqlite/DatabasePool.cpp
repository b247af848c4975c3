/*
 * Shares one database file between a single writer connection and a bounded set of reader
 * connections. Writes queue on one mutex, while a read borrows a connection, runs in a deferred
 * transaction and returns it for reuse. Readers are opened on demand and kept until the pool is
 * destroyed.
 */
#include "Storage/Sqlite/DatabasePool.h"

#include "Storage/Sqlite/DatabaseError.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

//! Creates the file empty with mode 0600 when it is missing (SQLite would use 0644). SQLite
//! gives its -wal and -shm files the mode of the database file.
void createPrivately(const std::filesystem::path& path)
{
    // Without O_EXCL, a file that appeared since the existence check is opened and keeps its
    // content and mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Creating the database file " + path.string());
    }
    ::close(fd);
}

std::string journalMode(Connection& connection)
{
    auto mode = connection.fetchOne("PRAGMA journal_mode = WAL", [](const Row& row) { return row.get<std::string>(0); });
    return mode.value_or("");
}

} // namespace

DatabasePool::DatabasePool(std::filesystem::path path, int maximumReaders)
    : path_(std::move(path)), maximumReaders_(maximumReaders)
{
    if (!std::filesystem::exists(path_)) {
        createPrivately(path_);
    }
    try {
        writer_ = std::make_unique<Connection>(path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        // Reading the journal mode reads the file's header: a file that is not a database fails here.
        if (journalMode(*writer_) != "wal") {
            throw DatabaseError(SQLITE_CANTOPEN, "the file cannot use write-ahead logging");
        }
        writer_->executeScript("PRAGMA synchronous = NORMAL");
    } catch (const DatabaseError& error) {
        // Adds the path but keeps the extended code, so isCorrupt() and isDiskFull() still answer
        // correctly.
        throw DatabaseError(error.extendedResultCode(),
                            "Opening the database " + path_.string() + " failed: " + error.what());
    }
}

DatabasePool::~DatabasePool() = default;

void DatabasePool::writeBlock(const Body& body)
{
    std::lock_guard lock(writerLock_);
    writer_->inTransaction(Connection::TransactionKind::immediate, [&] { body(*writer_); });
}

void DatabasePool::barrierBlock(const Body& body)
{
    // Holds the same lock as writeBlock, so no write of this pool runs meanwhile. The lock is not
    // recursive: a body must not start another write on this pool.
    std::lock_guard lock(writerLock_);
    body(*writer_);
}

void DatabasePool::readBlock(const Body& body)
{
    auto reader = takeReader();
    try {
        reader->inTransaction(Connection::TransactionKind::deferred, [&] { body(*reader); });
    } catch (...) {
        giveBack(std::move(reader));
        throw;
    }
    giveBack(std::move(reader));
}

std::unique_ptr<Connection> DatabasePool::takeReader()
{
    std::unique_lock lock(readersLock_);
    // With a maximum of 5, a sixth concurrent read waits here until a connection is returned or an
    // attempt to open one fails.
    readerReturned_.wait(lock, [&] { return !idleReaders_.empty() || openReaders_ < maximumReaders_; });
    if (!idleReaders_.empty()) {
        auto reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
        return reader;
    }
    // The place is reserved before unlocking, so threads opening connections at the same time
    // cannot exceed the maximum.
    ++openReaders_;
    lock.unlock();
    try {
        // Opened for writing because WAL readers normally update the shared-memory file;
        // query_only then refuses changes to the database.
        auto reader = std::make_unique<Connection>(path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        reader->executeScript("PRAGMA query_only = ON");
        return reader;
    } catch (...) {
        // Gives up the reserved place and wakes one waiter, which may now try to open a connection
        // itself.
        lock.lock();
        --openReaders_;
        readerReturned_.notify_one();
        throw;
    }
}

void DatabasePool::giveBack(std::unique_ptr<Connection> reader)
{
    std::lock_guard lock(readersLock_);
    // openReaders_ stays as it is, since it counts idle connections as well as borrowed ones.
    idleReaders_.push_back(std::move(reader));
    readerReturned_.notify_one();
}

} // namespace corvane
