#pragma once

#include "Storage/Sqlite/Statement.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace corvane {

//! One SQLite connection. Not thread-safe by itself: the database writer that owns it lets
//! one thread at a time use it.
class Connection {
public:
    enum class TransactionKind {
        deferred, //!< takes its snapshot at the first read (read access)
        immediate, //!< takes the write lock at once (write transactions)
    };
    using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

    //! Opens `path` with SQLite's open flags; foreign keys on, a 5 s busy timeout.
    //! Throws `DatabaseError`.
    Connection(const std::string& path, int openFlags);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return handle_; }

    //! Runs one or more statements without arguments (schema, pragmas).
    void executeScript(std::string_view sql);
    Statement prepare(std::string_view sql) const { return Statement(handle_, sql); }

    //! Runs one statement with arguments to its end; returns the number of changed rows.
    template <class... Args>
    int execute(std::string_view sql, const Args&... args)
    {
        auto statement = prepare(sql);
        statement.bindAll(args...);
        return statement.run();
    }

    //! Every row of one statement, each mapped by `decode(const Row&)`.
    template <class Decode, class... Args>
    auto fetchAll(std::string_view sql, Decode&& decode, const Args&... args)
    {
        using Value = std::invoke_result_t<Decode&, const Row&>;
        auto statement = prepare(sql);
        statement.bindAll(args...);
        std::vector<Value> values;
        while (statement.step()) {
            values.push_back(decode(statement.row()));
        }
        return values;
    }

    //! The first row of one statement mapped by `decode`, or none.
    template <class Decode, class... Args>
    auto fetchOne(std::string_view sql, Decode&& decode, const Args&... args)
    {
        using Value = std::invoke_result_t<Decode&, const Row&>;
        auto statement = prepare(sql);
        statement.bindAll(args...);
        std::optional<Value> value;
        if (statement.step()) {
            value.emplace(decode(statement.row()));
        }
        return value;
    }

    //! The row id of the last insert on this connection.
    std::int64_t lastInsertRowID() const;
    bool isInTransaction() const;

    //! Runs `body` in one transaction: commits when it returns, rolls back when it (or the
    //! commit) throws, and rethrows.
    void inTransaction(TransactionKind kind, const std::function<void()>& body);

    //! Registers a deterministic UTF-8 scalar function on this connection, once: later calls
    //! with the same name do nothing. An exception from `function` fails its statement with
    //! the exception's text.
    void registerFunction(const std::string& name, int arity, ScalarFunction function);

private:
    void rollbackQuietly() noexcept;

    sqlite3* handle_ = nullptr;
    std::set<std::string> functions_;
};

} // namespace corvane
