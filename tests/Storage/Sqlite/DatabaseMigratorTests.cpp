/*
 * Runs migrations against a fresh DatabaseQueue and checks what remains when the last one fails:
 * the recorded identifiers, the tables and the foreign key enforcement. Migrations apply in the
 * order they were registered, so each test registers its failing one last, behind those that must
 * survive.
 */
#include "Storage/Sqlite/DatabaseError.h"
#include "Storage/Sqlite/DatabaseMigrator.h"
#include "Storage/Sqlite/DatabaseQueue.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

bool hasTable(DatabaseWriter& writer, const std::string& name)
{
    return writer.read([&](Connection& c) {
        // No matching row gives an empty optional, which value_or turns into false.
        return c.fetchOne("SELECT 1 FROM sqlite_schema WHERE name = ?", [](const Row&) { return true; }, name)
            .value_or(false);
    });
}

} // namespace

TEST(DatabaseMigrator, AppliesEachMigrationOnceAndStopsAtAFailureKeepingEarlierOnes)
{
    DatabaseQueue db;
    DatabaseMigrator migrator;
    int runsOfFirst = 0;
    migrator.registerMigration("first", [&](Connection& c) {
        ++runsOfFirst;
        c.executeScript("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    });
    migrator.registerMigration("broken", [](Connection& c) {
        // This script succeeds by itself, so the table is absent afterwards only if the whole
        // migration is rolled back together with the failing script below.
        c.executeScript("CREATE TABLE half (id INTEGER)");
        c.executeScript("THIS IS NOT SQL");
    });

    EXPECT_THROW(migrator.migrate(db), DatabaseError);
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), std::vector<std::string> { "first" });
    EXPECT_TRUE(hasTable(db, "parent"));
    EXPECT_FALSE(hasTable(db, "half"));

    // Running again retries only the failed one.
    EXPECT_THROW(migrator.migrate(db), DatabaseError);
    EXPECT_EQ(runsOfFirst, 1);
}

TEST(DatabaseMigrator, RunsWithForeignKeysOffButRejectsAViolationLeftBehind)
{
    DatabaseQueue db;
    DatabaseMigrator migrator;
    migrator.registerMigration("tables", [](Connection& c) {
        c.executeScript("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE child (parentID INTEGER REFERENCES parent(id));");
    });
    // A migration may pass through an inconsistent state, as long as it ends consistent.
    migrator.registerMigration("reordered", [](Connection& c) {
        // With enforcement on, the first insert would fail at once, because parent has no row 1
        // yet. The second insert supplies it, so a check at the end finds no violation.
        c.executeScript("INSERT INTO child VALUES (1); INSERT INTO parent VALUES (1);");
    });
    // Parent 2 is never inserted, so the violation is still there when this migration ends.
    migrator.registerMigration("orphan", [](Connection& c) { c.executeScript("INSERT INTO child VALUES (2)"); });

    EXPECT_THROW(migrator.migrate(db), DatabaseError);
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), (std::vector<std::string> { "tables", "reordered" }));
    // Enforcement is back on afterwards.
    EXPECT_THROW(db.write([](Connection& c) { c.execute("INSERT INTO child VALUES (3)"); }), DatabaseError);
}
