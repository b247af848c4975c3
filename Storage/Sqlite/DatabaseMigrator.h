#pragma once

#include "Storage/Sqlite/DatabaseWriter.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! Schema migrations under string identifiers, applied in registration order, each once.
//! Applied identifiers are recorded in the table "corvane_migrations".
class DatabaseMigrator {
public:
    using Migration = std::function<void(Connection&)>;

    //! Adds a migration after the ones already registered. Registering an identifier twice is
    //! a programming error and ends the process.
    void registerMigration(std::string identifier, Migration body);

    //! Applies, in order, every registered migration not yet applied; with `upTo`, stops after
    //! the migration of that identifier. Each migration runs in its own transaction with
    //! foreign-key enforcement off, and fails when it leaves a foreign-key violation; a failing
    //! migration rolls back alone (earlier ones stay applied) and its error is thrown.
    void migrate(DatabaseWriter& writer, std::optional<std::string_view> upTo = std::nullopt) const;

    //! The identifiers recorded as applied, in the order they were applied.
    static std::vector<std::string> appliedIdentifiers(DatabaseWriter& writer);

private:
    struct Entry {
        std::string identifier;
        Migration body;
    };
    static void apply(Connection& connection, const Entry& entry);

    std::vector<Entry> migrations_;
};

} // namespace corvane
