#pragma once

#include "Storage/Sqlite/DatabaseWriter.h"

#include <memory>
#include <mutex>

namespace corvane {

//! A private in-memory database on one connection: every access, read or write, waits its
//! turn, so readers and the writer see the same data. The content ends with the object.
class DatabaseQueue final : public DatabaseWriter {
public:
    //! Throws `DatabaseError` when SQLite cannot make the database.
    DatabaseQueue();
    ~DatabaseQueue() override;

    bool isInMemory() const override { return true; }

protected:
    void readBlock(const Body& body) override;
    void writeBlock(const Body& body) override;
    void barrierBlock(const Body& body) override;

private:
    std::mutex lock_;
    std::unique_ptr<Connection> connection_;
};

} // namespace corvane
