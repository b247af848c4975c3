#pragma once

#include "Storage/AppDatabase.h"
#include "Storage/Records/VocabularyEntry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

//! The user's vocabulary. Synchronous and thread-safe; throws the database's error
//! (`corvane::Error`); posts no notification: readers read the list anew on every use.
class VocabularyStore {
public:
    explicit VocabularyStore(std::shared_ptr<AppDatabase> db) : db_(std::move(db)) {}

    //! Every entry, by term without regard to ASCII case.
    std::vector<VocabularyEntry> all() const;
    //! Updates the entry's row, or inserts the entry (under its own id when it carries one
    //! whose row is gone); returns it with its id.
    VocabularyEntry save(const VocabularyEntry& entry) const;
    //! Deletes the entry with `id`; an unknown id is no error.
    void remove(std::int64_t id) const;

private:
    std::shared_ptr<AppDatabase> db_;
};

} // namespace corvane
