#pragma once

#include "Storage/Sqlite/DatabaseWriter.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

//! A database file in write-ahead-log mode: one writer connection whose transactions never
//! overlap, and up to `maximumReaders` reader connections, each read on its own snapshot
//! beside the writer. Thread-safe.
class DatabasePool final : public DatabaseWriter {
public:
    //! Opens the file at `path`, creating it with mode 0600 when it does not exist, and sets
    //! WAL mode and "synchronous = NORMAL". Throws `DatabaseError` when the file cannot be
    //! opened or is not a database, `std::system_error` when it cannot be created.
    explicit DatabasePool(std::filesystem::path path, int maximumReaders = 5);
    ~DatabasePool() override;

    bool isInMemory() const override { return false; }

protected:
    void readBlock(const Body& body) override;
    void writeBlock(const Body& body) override;
    void barrierBlock(const Body& body) override;

private:
    std::unique_ptr<Connection> takeReader();
    void giveBack(std::unique_ptr<Connection> reader);

    std::filesystem::path path_;
    int maximumReaders_;
    std::mutex writerLock_;
    std::unique_ptr<Connection> writer_;
    std::mutex readersLock_;
    std::condition_variable readerReturned_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
    int openReaders_ = 0;
};

} // namespace corvane
