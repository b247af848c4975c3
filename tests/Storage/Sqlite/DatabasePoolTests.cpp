#include "Storage/Sqlite/DatabaseError.h"
#include "Storage/Sqlite/DatabasePool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using namespace corvane;

namespace {

std::int64_t count(DatabaseWriter& db)
{
    return db.read([](Connection& c) {
        return *c.fetchOne("SELECT COUNT(*) FROM t", [](const Row& r) { return r.get<std::int64_t>(0); });
    });
}

} // namespace

TEST(DatabasePool, ReadsRunBesideAnOpenWriteOnTheirOwnSnapshot)
{
    // GIVEN a pool over a new file, and a write transaction that has inserted a row but not committed
    corvane::test::TempDir dir;
    DatabasePool db(dir / "pool.sqlite");
    db.write([](Connection& c) { c.executeScript("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"); });
    std::promise<void> inserted, release;
    auto writer = std::async(std::launch::async, [&] {
        db.write([&](Connection& c) {
            c.execute("INSERT INTO t VALUES (2)");
            inserted.set_value();
            release.get_future().wait();
        });
    });
    inserted.get_future().wait();

    // WHEN another thread reads meanwhile
    // THEN the read is not blocked and sees the committed state only
    EXPECT_EQ(count(db), 1);

    release.set_value();
    writer.get();
    EXPECT_EQ(count(db), 2);

    // AND a read cannot write
    EXPECT_THROW(db.read([](Connection& c) { c.execute("INSERT INTO t VALUES (3)"); }), DatabaseError);

    // AND the database and its log are private to the user
    for (const char* name : { "pool.sqlite", "pool.sqlite-wal" }) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}
