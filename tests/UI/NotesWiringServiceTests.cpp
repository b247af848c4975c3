#include "UI/App/NotesWiring.h"

#include "Base/NotificationCenter.h"
#include "Engine/Keychain/KeychainStore.h"
#include "Meetings/Chat/ChatFailure.h"
#include "Platform/UserDefaults.h"
#include "Storage/AppDatabase.h"
#include "tests/support/ProviderTestServer.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::ProviderTestServer;

//! The notes wiring over real settings, a model manager with the (absent) local notes model,
//! a store in memory and a loopback provider; keys come from a map the test fills.
class NotesWiringTest : public ::testing::Test {
public:
    explicit NotesWiringTest(std::uint64_t memory = 8ull << 30)
    {
        settings.setClaudeBaseURL(server.baseURL());
        settings.setOpenAIBaseURL(server.baseURL());
        wiring = std::make_unique<NotesWiring>(NotesWiring::Inputs {
            io.get_executor(), settings, models,
            [this](KeychainAccount account) -> std::optional<std::string> {
                const auto key = stored.find(account);
                return key == stored.end() ? std::nullopt : std::optional(key->second);
            },
            keys, std::make_shared<HttpSession>(), localModel, memory, store });
        wiring->notifyReady = [this](std::int64_t id) { ready.push_back(id); };
        wiring->onProgressChanged = [this] { seen.push_back(wiring->progress()); };
    }
    ~NotesWiringTest() override
    {
        wiring.reset();
        test::runUntil(io, [] { return false; }, 50ms);
    }

    std::int64_t meeting(int words)
    {
        const auto id = *store.create("Planning", std::chrono::system_clock::now(), true, {}).id;
        MeetingSegmentRecord s;
        s.meetingID = id;
        s.source = MeetingSegmentRecord::Source::them;
        s.speaker = 1;
        s.start = 3;
        s.end = 5;
        for (int i = 0; i < words; ++i) {
            s.text += "word ";
        }
        store.insertSegment(s);
        return id;
    }

    //! Stores a key as the keychain does, with its change notice.
    void storeKey(KeychainAccount account, std::string key)
    {
        stored[account] = std::move(key);
        center.post(KeychainStore::didChange, nullptr,
                    { { "account", std::string(rawValue(account)) }, { "present", true } });
    }

    test::Awaited<std::string> ask(std::int64_t id, const std::string& question)
    {
        store.appendChat(id, MeetingChatRecord::Role::user, question, std::chrono::system_clock::now());
        return test::runAwaitable<std::string>(io, [this, id, question] { return wiring->answer(id, question); }, 10s);
    }

    asio::io_context io;
    ProviderTestServer server;
    test::TempDir folder;
    UserDefaults defaults { folder / "settings.json" };
    AppSettings settings { defaults, 8ull << 30 };
    std::shared_ptr<MLXCleanupModel> localModel = std::make_shared<MLXCleanupModel>(
        "corvane-tests/none", folder / "notes", 5s);
    ModelManager models { io.get_executor(), ModelManager::Models { { ModelID::notes, localModel } } };
    std::map<KeychainAccount, std::string> stored;
    NotificationCenter center;
    NotesKeyPresence keys { [this](KeychainAccount account) { return stored.contains(account); }, center };
    MeetingStore store { AppDatabase::inMemory() };
    std::unique_ptr<NotesWiring> wiring;
    std::vector<std::int64_t> ready;
    std::vector<std::map<std::int64_t, NotesProgress>> seen;
};

} // namespace

TEST_F(NotesWiringTest, TheNotesModelFollowsTheSettingAndTheKeys)
{
    // The local model not downloaded, and Claude and OpenAI without keys.
    EXPECT_EQ(wiring->resolve().unavailableText, "Download the notes model in Settings → Models.");
    EXPECT_EQ(wiring->availability(), (NotesAvailability { NotesAvailability::Kind::needsDownload,
                                                           CleanupProvider::local, 0, "1 GB" }));
    settings.setNotesProvider(CleanupProvider::claude);
    EXPECT_EQ(wiring->resolve().unavailableText, "Add your Claude API key in Settings → Models.");
    EXPECT_EQ(wiring->availability().kind, NotesAvailability::Kind::needsKey);
    settings.setNotesProvider(CleanupProvider::openAI);
    EXPECT_EQ(wiring->resolve().unavailableText, "Add your OpenAI API key in Settings → Models.");
    EXPECT_EQ(wiring->availability().provider, CleanupProvider::openAI);

    // With a key the provider is ready under its name.
    storeKey(KeychainAccount::openAIAPIKey, "sk-openai-test");
    const auto resolution = wiring->resolve();
    ASSERT_TRUE(resolution.isReady());
    EXPECT_EQ(resolution.name, "OpenAI");
    EXPECT_EQ(resolution.model->provider(), CleanupProvider::openAI);
    EXPECT_EQ(wiring->availability(), NotesAvailability {});
}

TEST_F(NotesWiringTest, ProgressIsKeptPerMeetingAndTheEndPostsTheReadyNotice)
{
    // GIVEN Claude with a key, answering on the loopback server
    server.replyWith({ 200, ProviderTestServer::claudeText("## Summary\nDone.") });
    settings.setNotesProvider(CleanupProvider::claude);
    storeKey(KeychainAccount::claudeAPIKey, "sk-claude-test");
    const auto id = meeting(50);

    // WHEN its notes are written
    const auto queued = test::runAwaitable<bool>(io, [this, id]() -> asio::awaitable<bool> {
        co_await wiring->enqueue(id);
        co_return true;
    });
    ASSERT_TRUE(queued.value);
    ASSERT_TRUE(test::runUntil(io, [&] { return !ready.empty(); }, 10s));

    // THEN the meeting showed step 1 of 1, then its entry went and the ready notice was posted once
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].at(id), (NotesProgress { 1, 1 }));
    EXPECT_TRUE(seen[1].empty());
    EXPECT_EQ(ready, std::vector<std::int64_t> { id });
    EXPECT_EQ(store.notes(id)->markdown, "## Summary\nDone.");
    EXPECT_EQ(store.notes(id)->model, "Claude");
}

TEST_F(NotesWiringTest, ChatStoresTheAnswerOrGivesTheFailureText)
{
    settings.setNotesProvider(CleanupProvider::claude);
    const auto id = meeting(10);

    // Without a key: the resolution's text, and no request.
    auto failed = ask(id, "What was said?");
    ASSERT_TRUE(failed.errorAs<ChatFailure>());
    EXPECT_EQ(failed.errorAs<ChatFailure>()->text(), "Add your Claude API key in Settings → Models.");
    EXPECT_TRUE(server.requests().empty());

    // With a key: the answer is stored as the assistant's turn, the question left out of the history.
    storeKey(KeychainAccount::claudeAPIKey, "sk-claude-test");
    server.replyWith({ 200, ProviderTestServer::claudeText("Words were said [00:03].") });
    const auto answered = ask(id, "What else?");
    ASSERT_TRUE(answered.value) << describe(answered.error);
    EXPECT_EQ(*answered.value, "Words were said [00:03].");
    const auto chat = store.chat(id);
    ASSERT_EQ(chat.size(), 3u);
    EXPECT_EQ(chat.back().role, MeetingChatRecord::Role::assistant);
    EXPECT_EQ(chat.back().text, "Words were said [00:03].");
    const auto prompt = server.requests().at(0).json()["messages"].back()["content"].get<std::string>();
    EXPECT_NE(prompt.find("Earlier in this chat:\nQ: What was said?\n\nQuestion: What else?"), std::string::npos);

    // A refused key gives the chat text, and nothing is stored.
    server.replyWith({ 401, R"({"type":"error"})" });
    const auto refused = ask(id, "Again?");
    ASSERT_TRUE(refused.errorAs<ChatFailure>());
    EXPECT_EQ(refused.errorAs<ChatFailure>()->text(), "Claude didn't accept the API key. Check it in Settings → Models.");
    EXPECT_EQ(store.chat(id).size(), 4u);
}

} // namespace corvane
