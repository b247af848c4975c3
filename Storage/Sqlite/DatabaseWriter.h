#pragma once

#include "Storage/Sqlite/Connection.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane {

//! Access to one database: reads on a consistent snapshot and serialised write
//! transactions. Every access blocks the calling thread until its block has run; a block
//! must not start another access of the same writer.
class DatabaseWriter {
public:
    virtual ~DatabaseWriter() = default;

    //! Runs `block(Connection&)` in one read transaction: every statement in it sees the same
    //! snapshot. Over a pool it runs beside the writer and beside other reads.
    template <class Block>
    auto read(Block&& block)
    {
        return run(block, &DatabaseWriter::readBlock);
    }

    //! Runs `block(Connection&)` in one write transaction on the single writer connection:
    //! commits when it returns, rolls back when it throws (and rethrows).
    template <class Block>
    auto write(Block&& block)
    {
        return run(block, &DatabaseWriter::writeBlock);
    }

    //! Runs `block(Connection&)` on the writer connection with no transaction around it, with
    //! every other write waiting (migrations, which manage their own transactions).
    template <class Block>
    auto writeWithoutTransaction(Block&& block)
    {
        return run(block, &DatabaseWriter::barrierBlock);
    }

    //! True for the in-memory database, whose content ends with the process.
    virtual bool isInMemory() const = 0;

protected:
    using Body = std::function<void(Connection&)>;
    virtual void readBlock(const Body& body) = 0;
    virtual void writeBlock(const Body& body) = 0;
    virtual void barrierBlock(const Body& body) = 0;

private:
    template <class Block>
    auto run(Block& block, void (DatabaseWriter::*access)(const Body&))
    {
        using Result = std::invoke_result_t<Block&, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            (this->*access)([&](Connection& connection) { block(connection); });
        } else {
            std::optional<Result> result;
            (this->*access)([&](Connection& connection) { result.emplace(block(connection)); });
            return std::move(*result);
        }
    }
};

} // namespace corvane
