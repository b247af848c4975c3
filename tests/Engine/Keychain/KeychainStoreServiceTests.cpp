#include "Base/NotificationCenter.h"
#include "Engine/Keychain/NotesKeyPresence.h"
#include "Engine/Keychain/KeychainStore.h"
#include "Platform/Secret/SecretServiceError.h"
#include "tests/support/SecretServiceSession.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

//! One "KeychainStore.didChange" as observed.
struct Change {
    std::string account;
    bool present;
    const void* object;
    friend bool operator==(const Change&, const Change&) = default;
};

std::ostream& operator<<(std::ostream& out, const Change& change)
{
    return out << change.account << (change.present ? " present" : " absent");
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SecretServiceSession::shared();
        for (auto account : allKeychainAccounts) {
            store.write(std::nullopt, account);
        }
        changes.clear();
    }

    //! The number of items the keyring holds for our service and `account`.
    static int itemCount(KeychainAccount account)
    {
        const auto [status, output] = test::Subprocess::run(
            { "secret-tool", "search", "--all", "service", KeychainStore::applicationService, "account",
              std::string(rawValue(account)) });
        (void)status;
        int count = 0;
        for (std::size_t at = output.find("[/"); at != std::string::npos; at = output.find("[/", at + 1)) {
            ++count;
        }
        return count;
    }

    NotificationCenter center;
    KeychainStore store { KeychainStore::applicationService, &center };
    std::vector<Change> changes;
    NotificationCenter::Token token = center.observe(KeychainStore::didChange, [this](const Notification& note) {
        const auto* account = note.value<std::string>("account");
        const auto* present = note.value<bool>("present");
        changes.push_back({ account ? *account : "?", present && *present, note.object });
    });
};

} // namespace

TEST_F(KeychainStoreTest, KeysRoundTripAndEveryChangeIsAnnounced)
{
    // GIVEN nothing stored
    EXPECT_FALSE(store.read(KeychainAccount::claudeAPIKey));

    // WHEN a key is stored, replaced, and an empty key is stored for the other account
    store.write("sk-first", KeychainAccount::claudeAPIKey);
    store.write("sk-second", KeychainAccount::claudeAPIKey);
    store.write("", KeychainAccount::openAIAPIKey);

    // THEN one item holds the second key, the empty key reads back as empty, each write was announced
    EXPECT_TRUE(store.read(KeychainAccount::claudeAPIKey) == std::optional<std::string>("sk-second"));
    EXPECT_EQ(itemCount(KeychainAccount::claudeAPIKey), 1) << "a replacement leaves exactly one item";
    EXPECT_TRUE(store.read(KeychainAccount::openAIAPIKey) == std::optional<std::string>(""));
    EXPECT_EQ(changes, (std::vector<Change> { { "claudeAPIKey", true, nullptr },
                                              { "claudeAPIKey", true, nullptr },
                                              { "openAIAPIKey", true, nullptr } }));
}

TEST_F(KeychainStoreTest, RemovingOneAccountLeavesTheOther)
{
    store.write("sk-claude", KeychainAccount::claudeAPIKey);
    store.write("sk-openai", KeychainAccount::openAIAPIKey);
    changes.clear();

    store.write(std::nullopt, KeychainAccount::claudeAPIKey);
    store.write(std::nullopt, KeychainAccount::claudeAPIKey); // nothing left to remove: still fine

    EXPECT_FALSE(store.read(KeychainAccount::claudeAPIKey));
    EXPECT_TRUE(store.read(KeychainAccount::openAIAPIKey) == std::optional<std::string>("sk-openai"));
    EXPECT_EQ(changes, (std::vector<Change> { { "claudeAPIKey", false, nullptr }, { "claudeAPIKey", false, nullptr } }));
}

TEST_F(KeychainStoreTest, AStoredValueThatIsNotUTF8ReadsAsNoKey)
{
    SecretItems(KeychainStore::applicationService).store("openAIAPIKey", std::string("sk-\xff\xfe", 5));
    EXPECT_FALSE(store.read(KeychainAccount::openAIAPIKey));
}

TEST_F(KeychainStoreTest, ItemsOfAnotherServiceAreNotOurs)
{
    KeychainStore other { "com.example.other", &center };
    other.write("sk-other", KeychainAccount::claudeAPIKey);
    EXPECT_FALSE(store.read(KeychainAccount::claudeAPIKey));
    other.write(std::nullopt, KeychainAccount::claudeAPIKey);
}

TEST_F(KeychainStoreTest, AFailedReplacementKeepsTheOldKeyAndAnnouncesNothing)
{
    // GIVEN a stored key
    store.write("sk-old", KeychainAccount::claudeAPIKey);
    changes.clear();

    // WHEN the keyring is unreachable while the key is replaced
    auto& session = test::SecretServiceSession::shared();
    session.stopKeyring();
    EXPECT_THROW(store.write("sk-new", KeychainAccount::claudeAPIKey), SecretServiceError);
    EXPECT_FALSE(store.read(KeychainAccount::claudeAPIKey)) << "an unreachable keyring reads as no key";
    session.startKeyring();

    // THEN the old key is still stored, and nothing claimed a change
    EXPECT_TRUE(store.read(KeychainAccount::claudeAPIKey) == std::optional<std::string>("sk-old"));
    EXPECT_TRUE(changes.empty());
}

TEST_F(KeychainStoreTest, AReplacementThatCannotBeStoredLeavesTheOldKey)
{
    // GIVEN a stored key, and a keyring that can still find it but has no default collection to store into
    store.write("sk-old", KeychainAccount::claudeAPIKey);
    changes.clear();
    auto& session = test::SecretServiceSession::shared();
    const std::string login = session.defaultAlias();
    session.setDefaultAlias("/");

    // WHEN the key is replaced
    EXPECT_THROW(store.write("sk-new", KeychainAccount::claudeAPIKey), SecretServiceError);
    session.setDefaultAlias(login);

    // THEN the failed store did not remove the old key first
    EXPECT_TRUE(store.read(KeychainAccount::claudeAPIKey) == std::optional<std::string>("sk-old"));
    EXPECT_TRUE(changes.empty());
}

TEST_F(KeychainStoreTest, NotesKeyPresenceFollowsTheStoresChanges)
{
    // GIVEN the presence cache wired as the application wires it, reading through the store
    NotesKeyPresence presence(
        [this](KeychainAccount account) {
            const auto key = store.read(account);
            return key && !key->empty();
        },
        center);
    ASSERT_FALSE(presence.has(KeychainAccount::openAIAPIKey));

    // WHEN a key is saved and later removed through the store
    store.write("sk-openai", KeychainAccount::openAIAPIKey);
    const bool afterSave = presence.has(KeychainAccount::openAIAPIKey);
    store.write(std::nullopt, KeychainAccount::openAIAPIKey);

    // THEN the cached answer followed both changes without a new read
    EXPECT_TRUE(afterSave);
    EXPECT_FALSE(presence.has(KeychainAccount::openAIAPIKey));
    EXPECT_EQ(presence.version(), 2);
}
