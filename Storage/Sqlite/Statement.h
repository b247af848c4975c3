#pragma once

#include "Storage/Date.h"
#include "Storage/Sqlite/Row.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

//! One prepared statement with typed binding. Arguments are written in the stored value
//! forms (Booleans 0/1, dates as UTC text, absent values as NULL); texts are copied at bind
//! time, so temporaries are safe. Move-only; finalised on destruction.
class Statement {
public:
    //! Prepares the first statement of `sql`; throws `DatabaseError`.
    Statement(sqlite3* connection, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    //! Binds parameter `index` (1-based).
    template <std::integral T>
    void bind(int index, T value)
    {
        bindInteger(index, static_cast<std::int64_t>(value));
    }
    void bind(int index, double value);
    void bind(int index, std::string_view value);
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, Date value);
    void bind(int index, std::nullopt_t);
    template <class T>
    void bind(int index, const std::optional<T>& value)
    {
        if (value) {
            bind(index, *value);
        } else {
            bind(index, std::nullopt);
        }
    }

    //! Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args>
    void bindAll(const Args&... args)
    {
        int index = 0;
        (bind(++index, args), ...);
    }

    //! Runs to the next row: true when a row is ready, false when done; throws `DatabaseError`.
    bool step();
    //! Steps until done; returns the number of rows the statement changed.
    int run();
    //! Makes the statement ready to run again with new bindings.
    void reset();
    //! The current row (after `step` returned true).
    Row row() const { return Row(statement_, &columnNames()); }
    //! The SQLite statement, for the few calls this class does not wrap.
    sqlite3_stmt* handle() const { return statement_; }

private:
    void bindInteger(int index, std::int64_t value);
    void check(int result, const char* action) const;
    const std::vector<std::string>& columnNames() const;

    sqlite3* connection_;
    sqlite3_stmt* statement_ = nullptr;
    mutable std::vector<std::string> columnNames_; //!< filled on the first row
};

} // namespace corvane
