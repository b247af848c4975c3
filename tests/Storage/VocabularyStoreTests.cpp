#include "Storage/VocabularyStore.h"
#include "tests/Storage/StorageTestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

TEST(VocabularyStore, SortsTermsWithoutRegardToCase)
{
    VocabularyStore store(AppDatabase::inMemory());
    EXPECT_TRUE(store.all().empty());
    for (const char* term : { "zebra", "Apple", "apricot", "  Banana" }) {
        store.save({ .term = term, .soundsLike = "x" });
    }
    std::vector<std::string> terms;
    for (const auto& entry : store.all()) {
        terms.push_back(entry.term);
    }
    // Leading blanks are kept (and sort first).
    EXPECT_EQ(terms, (std::vector<std::string> { "  Banana", "Apple", "apricot", "zebra" }));
}

TEST(VocabularyStore, SavesUpdatesReinsertsAndDeletes)
{
    auto db = AppDatabase::inMemory();
    VocabularyStore store(db);

    // A new entry gets an id; saving it changed updates the same row.
    auto saved = store.save({ .term = "Corvane", .soundsLike = "core vain" });
    ASSERT_TRUE(saved.id);
    saved.soundsLike = "cor vane";
    EXPECT_EQ(store.save(saved), saved);
    EXPECT_EQ(store.all(), std::vector<VocabularyEntry> { saved });

    // An entry whose row is gone comes back under its own id.
    store.remove(*saved.id);
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.save(saved), saved);
    EXPECT_EQ(store.all(), std::vector<VocabularyEntry> { saved });

    // Deleting an unknown id changes nothing.
    store.remove(*saved.id + 7);
    EXPECT_EQ(store.all().size(), 1u);
}
