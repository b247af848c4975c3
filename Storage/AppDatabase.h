#pragma once

#include <exception>
#include <filesystem>
#include <memory>

namespace corvane {

class DatabaseWriter;

//! The application's one SQLite database, migrated to the current schema: over the file
//! (a pool with one writer and up to five readers, in WAL mode) or, after a failed open, in
//! memory for the rest of the run. Shared by the stores; usable from any thread.
class AppDatabase {
public:
    //! The result of `openOrInMemory`: the database, and the error of the failed open when
    //! the database is the in-memory fallback.
    struct Opened {
        std::shared_ptr<AppDatabase> database;
        std::exception_ptr error; //!< null when the file opened
    };

    //! Opens the database file at `file`, creating its folder (with intermediate folders) and
    //! the file (mode 0600) when missing, and migrates it. Throws the file-system error, the
    //! `DatabaseError` of a file that cannot be opened or is not a database, or a migration's
    //! error.
    static std::shared_ptr<AppDatabase> open(const std::filesystem::path& file);

    //! `open`, or, when it throws, an empty migrated in-memory database with that error.
    //! Throws only when the in-memory database cannot be made either.
    static Opened openOrInMemory(const std::filesystem::path& file);

    //! An empty in-memory database with every migration applied.
    static std::shared_ptr<AppDatabase> inMemory();

    //! Keeps `writer` and applies the migrations it lacks; throws a migration's error.
    explicit AppDatabase(std::unique_ptr<DatabaseWriter> writer);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    //! The reads and write transactions the stores run their statements in.
    DatabaseWriter& writer() const { return *writer_; }
    //! True for the in-memory fallback: nothing is kept after the process ends.
    bool isInMemory() const;

private:
    std::unique_ptr<DatabaseWriter> writer_;
};

} // namespace corvane
