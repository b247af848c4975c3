/*
 * Registers two C callbacks as SQL functions on one in-memory connection and calls them through
 * SELECT statements. The first throws and the second upper-cases its argument, in that order, so
 * the second result also proves that the connection survived the first failure.
 */
#include "Storage/Sqlite/Connection.h"
#include "Storage/Sqlite/DatabaseError.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

using namespace corvane;

namespace {

void throwingFunction(sqlite3_context*, int, sqlite3_value**)
{
    throw std::runtime_error("folding broke");
}

void upperFunction(sqlite3_context* context, int, sqlite3_value** arguments)
{
    std::string text(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])));
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during this call, which is needed because text
    // is destroyed when the function returns. The length -1 tells it to read up to the terminating
    // zero.
    sqlite3_result_text(context, text.c_str(), -1, SQLITE_TRANSIENT);
}

} // namespace

// A function of ours runs inside SQLite: its exception fails that statement with its text
// and leaves the connection usable, instead of unwinding through SQLite.
TEST(Connection, AThrowingFunctionFailsItsStatementAndTheConnectionGoesOn)
{
    Connection connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    connection.registerFunction("broken", 1, throwingFunction);
    connection.registerFunction("upper_ascii", 1, upperFunction);
    auto text = [](const Row& row) { return row.get<std::string>(0); };
    try {
        connection.fetchOne("SELECT broken('x')", text);
        ADD_FAILURE() << "the statement succeeded";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("folding broke"), std::string::npos) << error.what();
    }
    EXPECT_EQ(connection.fetchOne("SELECT upper_ascii('quiet')", text), "QUIET");
}
