#pragma once

#include "Storage/AppDatabase.h"
#include "Storage/Sqlite/DatabaseWriter.h"
#include "Storage/Sqlite/StoredDate.h"

#include <cstdint>
#include <string>

namespace corvane::test {

//! A date from its stored text, e.g. "2026-12-30 09:05:03.500".
inline Date date(const std::string& stored)
{
    return *StoredDate::parse(stored);
}

//! One integer computed by raw SQL over the database.
inline std::int64_t scalar(AppDatabase& db, const std::string& sql)
{
    return db.writer().read([&](Connection& c) {
        return c.fetchOne(sql, [](const Row& row) { return row.get<std::optional<std::int64_t>>(0).value_or(-1); })
            .value_or(-1);
    });
}

//! One text computed by raw SQL over the database.
inline std::string text(AppDatabase& db, const std::string& sql)
{
    return db.writer().read([&](Connection& c) {
        return c.fetchOne(sql, [](const Row& row) { return row.get<std::optional<std::string>>(0).value_or("NULL"); })
            .value_or("");
    });
}

} // namespace corvane::test
