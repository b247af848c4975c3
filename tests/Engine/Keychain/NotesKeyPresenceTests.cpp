/*
 * Exercises a cache of which API keys exist, fed from two sides: a reader function asked about an
 * account not yet known, and KeychainStore::didChange posts carrying an account name and a present
 * flag. The fixture logs its reads, so a test can tell a cached answer from a fresh look at the
 * keyring. The last two tests pass a third argument that queues the update work, then run it by
 * hand to choose when it takes effect.
 */
#include "Engine/Keychain/NotesKeyPresence.h"
#include "Engine/Keychain/KeychainStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace corvane;
using Account = KeychainAccount;

namespace {

class NotesKeyPresenceTest : public ::testing::Test {
protected:
    void post(std::map<std::string, std::any> userInfo) { center.post(KeychainStore::didChange, nullptr, std::move(userInfo)); }

    // Declared before presence so that they are built first and destroyed last: its reader uses
    // keyring and reads through this, and it is constructed with center.
    NotificationCenter center;
    std::map<Account, bool> keyring { { Account::claudeAPIKey, false }, { Account::openAIAPIKey, true } };
    std::vector<Account> reads;
    NotesKeyPresence presence { [this](Account account) {
                                   reads.push_back(account);
                                   return keyring[account];
                               },
                                center };
};

} // namespace

TEST_F(NotesKeyPresenceTest, ReadsEachAccountOnceThenAnswersFromTheCache)
{
    EXPECT_FALSE(presence.has(Account::claudeAPIKey));
    EXPECT_TRUE(presence.has(Account::openAIAPIKey));
    keyring[Account::claudeAPIKey] = true; // changed behind its back, without a notification
    EXPECT_FALSE(presence.has(Account::claudeAPIKey));
    // Three calls to has() leave two reads, in the order the accounts were first asked for.
    EXPECT_EQ(reads, (std::vector<Account> { Account::claudeAPIKey, Account::openAIAPIKey }));
    EXPECT_EQ(presence.version(), 0);
}

TEST_F(NotesKeyPresenceTest, AKeySavedLaterFlipsTheAnswerThroughTheNotification)
{
    int changes = 0;
    presence.setOnChange([&] { ++changes; });
    ASSERT_FALSE(presence.has(Account::claudeAPIKey));

    post({ { "account", std::string("claudeAPIKey") }, { "present", true } });
    EXPECT_TRUE(presence.has(Account::claudeAPIKey));
    post({ { "account", std::string("claudeAPIKey") }, { "present", true } }); // same answer: still counted

    EXPECT_EQ(presence.version(), 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(reads.size(), 1u) << "a learned account is never read again";
}

TEST_F(NotesKeyPresenceTest, AnAccountFirstLearnedFromTheNotificationIsNotRead)
{
    // The post says false while the keyring holds true for this account, so a false answer can
    // only come from the post.
    post({ { "account", std::string("openAIAPIKey") }, { "present", false } });
    EXPECT_FALSE(presence.has(Account::openAIAPIKey));
    EXPECT_TRUE(reads.empty());
}

TEST_F(NotesKeyPresenceTest, MalformedNotificationsChangeNothing)
{
    // Puts false in the cache first, so that a wrongly accepted post with a true flag would show
    // as a flipped answer.
    ASSERT_FALSE(presence.has(Account::claudeAPIKey));
    // std::any keeps the exact type it is given: 1 is held as an int, not a bool, and a bare
    // literal as a const char*, not a std::string.
    const std::vector<std::map<std::string, std::any>> malformed {
        { { "account", std::string("otherAccount") }, { "present", true } },
        { { "account", std::string("claudeAPIKey") }, { "present", 1 } },
        { { "account", std::string("claudeAPIKey") } },
        { { "account", "claudeAPIKey" }, { "present", true } }, // not a string value
        { { "present", true } },
    };
    for (const auto& userInfo : malformed) {
        post(userInfo);
    }
    EXPECT_FALSE(presence.has(Account::claudeAPIKey));
    EXPECT_EQ(presence.version(), 0);
}

TEST_F(NotesKeyPresenceTest, FollowsTheStoresOwnNotificationShapeAndHopsThroughDeliver)
{
    std::vector<std::function<void()>> queued;
    // The fixture's presence observes the same center but was given no queueing function, so only
    // this object's work lands in queued.
    NotesKeyPresence hopping([](Account) { return false; }, center,
                             [&](std::function<void()> work) { queued.push_back(std::move(work)); });
    ASSERT_FALSE(hopping.has(Account::openAIAPIKey));

    // The store's own post (name and user info as KeychainStore sends them).
    post({ { "account", std::string(rawValue(Account::openAIAPIKey)) }, { "present", true } });
    EXPECT_FALSE(hopping.has(Account::openAIAPIKey)) << "not applied before it reaches the main thread";
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_TRUE(hopping.has(Account::openAIAPIKey));
    EXPECT_EQ(hopping.version(), 1);
}

TEST_F(NotesKeyPresenceTest, AHopThatArrivesAfterTheCacheIsGoneDoesNothing)
{
    // Lives outside the inner block, so the queued work outlasts the object that queued it.
    std::vector<std::function<void()>> queued;
    {
        NotesKeyPresence shortLived([](Account) { return false; }, center,
                                    [&](std::function<void()> work) { queued.push_back(std::move(work)); });
        post({ { "account", std::string("claudeAPIKey") }, { "present", true } });
    }
    ASSERT_EQ(queued.size(), 1u);
    queued.front()(); // must not touch the destroyed object
    // A live observer would queue a second item here, making the size 2.
    post({ { "account", std::string("claudeAPIKey") }, { "present", true } });
    EXPECT_EQ(queued.size(), 1u) << "observation ends with the object";
}
