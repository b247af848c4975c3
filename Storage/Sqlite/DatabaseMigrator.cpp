/*
 * Brings a database up to date by comparing the registered migrations with the identifiers stored
 * in the database and running the absent ones in order. Each body and its record commit together,
 * so an interrupted run can resume at the first migration not recorded.
 */
#include "Storage/Sqlite/DatabaseMigrator.h"

#include "Storage/Sqlite/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace corvane {

namespace {

constexpr std::string_view createTable = "CREATE TABLE IF NOT EXISTS corvane_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

// Creates the bookkeeping table when absent, so even listing the identifiers needs a writable
// connection. The implicit rowid grows with each insert and gives the order of application.
std::vector<std::string> readApplied(Connection& connection)
{
    connection.executeScript(createTable);
    return connection.fetchAll("SELECT identifier FROM corvane_migrations ORDER BY rowid",
                               [](const Row& row) { return row.get<std::string>(0); });
}

} // namespace

void DatabaseMigrator::registerMigration(std::string identifier, Migration body)
{
    const bool known = std::any_of(migrations_.begin(), migrations_.end(),
                                   [&](const Entry& entry) { return entry.identifier == identifier; });
    if (known) {
        std::fprintf(stderr, "The migration %s is registered twice.\n", identifier.c_str());
        std::abort();
    }
    migrations_.push_back({ std::move(identifier), std::move(body) });
}

void DatabaseMigrator::migrate(DatabaseWriter& writer, std::optional<std::string_view> upTo) const
{
    writer.writeWithoutTransaction([&](Connection& connection) {
        const auto appliedList = readApplied(connection);
        const std::set<std::string> applied(appliedList.begin(), appliedList.end());
        for (const auto& entry : migrations_) {
            if (!applied.contains(entry.identifier)) {
                apply(connection, entry);
            }
            // Checked outside the branch above, so the run also stops at a migration that was
            // applied earlier. An identifier that matches none lets all of them run.
            if (upTo && entry.identifier == *upTo) {
                break;
            }
        }
    });
}

void DatabaseMigrator::apply(Connection& connection, const Entry& entry)
{
    connection.executeScript("PRAGMA foreign_keys = OFF");
    try {
        connection.inTransaction(Connection::TransactionKind::immediate, [&] {
            entry.body(connection);
            connection.execute("INSERT INTO corvane_migrations (identifier) VALUES (?)", entry.identifier);
            auto violation = connection.fetchOne("PRAGMA foreign_key_check",
                                                 [](const Row& row) { return row.get<std::string>(0); });
            if (violation) {
                throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY, "The migration " + entry.identifier
                                                                      + " left a foreign-key violation in table "
                                                                      + *violation + ".");
            }
        });
    } catch (...) {
        // Enforcement is a connection setting that a rollback does not restore, and the writer
        // connection stays in use afterwards.
        connection.executeScript("PRAGMA foreign_keys = ON");
        throw;
    }
    connection.executeScript("PRAGMA foreign_keys = ON");
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(DatabaseWriter& writer)
{
    return writer.writeWithoutTransaction([](Connection& connection) { return readApplied(connection); });
}

} // namespace corvane
