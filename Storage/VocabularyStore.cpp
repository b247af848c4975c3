/*
 * Runs each vocabulary operation as one blocking transaction on the shared database: a read for
 * the list, a write for saving or deleting.
 */
#include "Storage/VocabularyStore.h"

#include "Storage/Records/RecordRows.h"
#include "Storage/Sqlite/DatabaseWriter.h"

namespace corvane {

std::vector<VocabularyEntry> VocabularyStore::all() const
{
    return db_->writer().read([&](Connection& connection) {
        return connection.fetchAll("SELECT * FROM vocabulary ORDER BY term COLLATE NOCASE ASC",
                                   RecordRows::vocabulary);
    });
}

VocabularyEntry VocabularyStore::save(const VocabularyEntry& entry) const
{
    return db_->writer().write([&](Connection& connection) {
        VocabularyEntry copy = entry;
        // An entry without an id goes straight to the insert. Update and insert share one
        // transaction, so no other write can come between them.
        if (copy.id && RecordRows::update(connection, copy)) {
            return copy;
        }
        copy.id = RecordRows::insert(connection, copy);
        return copy;
    });
}

void VocabularyStore::remove(std::int64_t id) const
{
    db_->writer().write([&](Connection& connection) { connection.execute("DELETE FROM vocabulary WHERE id = ?", id); });
}

} // namespace corvane
