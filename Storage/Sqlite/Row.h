#pragma once

#include "Storage/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3_stmt;

namespace corvane {

//! The current row of a stepping statement; valid until the statement steps again.
//! Reads columns in the stored value forms: INTEGER, REAL, Boolean 0/1, TEXT, dates as
//! stored text. A NULL in a required column, or a date in another form, throws
//! `RowDecodingError`.
class Row {
public:
    //! `names`, when given, are the statement's column names (looked up once per statement,
    //! since asking SQLite for a name on every read is the costly part of mapping a row).
    explicit Row(sqlite3_stmt* statement, const std::vector<std::string>* names = nullptr)
        : statement_(statement), names_(names)
    {
    }

    int columnCount() const;
    //! The index of the column named `name`; throws `RowDecodingError` when there is none.
    int index(std::string_view name) const;
    bool isNull(int column) const;

    //! The column as `T`: std::int64_t (or another integer), double, bool, std::string, Date,
    //! or std::optional of one of these (NULL gives none).
    template <class T>
    T get(int column) const
    {
        if constexpr (isOptional<T>::value) {
            if (isNull(column)) {
                return std::nullopt;
            }
            return get<typename T::value_type>(column);
        } else {
            requireValue(column);
            if constexpr (std::is_same_v<T, bool>) {
                return integer(column) != 0;
            } else if constexpr (std::is_integral_v<T>) {
                return static_cast<T>(integer(column));
            } else if constexpr (std::is_floating_point_v<T>) {
                return static_cast<T>(real(column));
            } else if constexpr (std::is_same_v<T, std::string>) {
                return std::string(text(column));
            } else {
                static_assert(std::is_same_v<T, Date>, "unsupported column type");
                return date(column);
            }
        }
    }

    template <class T>
    T get(std::string_view name) const
    {
        return get<T>(index(name));
    }

private:
    template <class T>
    struct isOptional : std::false_type {};
    template <class T>
    struct isOptional<std::optional<T>> : std::true_type {};

    void requireValue(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string_view text(int column) const;
    Date date(int column) const;

    sqlite3_stmt* statement_;
    const std::vector<std::string>* names_;
};

} // namespace corvane
