#include "Engine/Generation/ClaudeCleanupModel.h"
#include "Engine/Generation/OpenAICleanupModel.h"
#include "Meetings/Chat/ChatAnswerer.h"
#include "Meetings/Chat/Citations.h"
#include "Meetings/Notes/NotesWriter.h"
#include "tests/Meetings/Notes/NotesFixture.h"
#include "tests/support/ProviderTestServer.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::NotesRunnerHarness;
using test::ProviderTestServer;
using test::ScriptedReply;
using Status = MeetingNotesRecord::Status;

namespace {

const std::string key = "sk-test-notes-0123456789";

//! A runner whose notes model is a real cloud provider at `baseURL`; its time-outs run on
//! the harness's manual clock.
struct CloudNotes : NotesRunnerHarness {
    //! May be shared by the cases of a test: a request given up at its time-out holds the
    //! session until its server lets it go.
    std::shared_ptr<HttpSession> session;

    explicit CloudNotes(std::shared_ptr<HttpSession> shared = std::make_shared<HttpSession>()) : session(std::move(shared)) {}

    void use(CleanupProvider provider, const std::string& baseURL)
    {
        std::shared_ptr<LanguageModel> model;
        if (provider == CleanupProvider::claude) {
            model = std::make_shared<ClaudeCleanupModel>(key, session, 10s, baseURL, clock.sleeper());
        } else {
            model = std::make_shared<OpenAICleanupModel>(key, session, 10s, baseURL, clock.sleeper());
        }
        const std::string name = provider == CleanupProvider::claude ? "Claude" : "OpenAI";
        resolve = [model, name] { return NotesModelResolution::ready(model, name); };
    }
};

std::string userContent(const test::RecordedRequest& request)
{
    return request.json()["messages"].back()["content"].get<std::string>();
}

} // namespace

TEST(NotesRunnerWithAProvider, TooFewWordsSendNothing)
{
    ProviderTestServer server;
    CloudNotes h;
    h.use(CleanupProvider::claude, server.baseURL());
    const auto id = h.meeting({ test::wordsSegment(0, 39) });
    auto runner = h.makeRunner();
    h.await(runner->enqueue(id));
    ASSERT_TRUE(h.waitForEnd(id));
    EXPECT_EQ(h.store.notes(id)->markdown, "Too little was said to write notes.");
    EXPECT_TRUE(server.requests().empty());
}

TEST(NotesRunnerWithAProvider, ALongTranscriptGoesOutInPartsAndIsMerged)
{
    // GIVEN a transcript of 450,000 characters: more than Claude's single request takes
    ProviderTestServer server;
    server.replyWith({ 200, ProviderTestServer::claudeText("- point") });
    CloudNotes h;
    h.use(CleanupProvider::claude, server.baseURL());
    const auto id = h.meeting(test::transcriptOf(450000));
    auto runner = h.makeRunner();

    // WHEN its notes are written
    h.await(runner->enqueue(id));
    ASSERT_TRUE(h.waitForEnd(id, 60s));

    // THEN three parts and the merge went out, one after another, with progress 1..4 of 4,
    // and the merge request holds the part notes exactly
    EXPECT_EQ(h.steps(id), (std::vector<NotesProgress> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(userContent(requests[std::size_t(i)]).rfind("Part " + std::to_string(i + 1) + " of 3 of the transcript:\n", 0), 0u);
        EXPECT_EQ(requests[std::size_t(i)].json()["system"], NotesWriter::partPrompt());
    }
    EXPECT_EQ(requests[3].json()["system"], NotesWriter::mergePrompt());
    EXPECT_EQ(userContent(requests[3]), "Notes on each part, in order:\n\nPart 1:\n- point\n\nPart 2:\n- point\n\nPart 3:\n- point");
    EXPECT_EQ(h.store.notes(id)->status, Status::done);
    EXPECT_EQ(h.store.notes(id)->markdown, "- point");
    EXPECT_EQ(h.store.notes(id)->provider, "claude");
}

TEST(NotesRunnerWithAProvider, ProviderFailuresStoreTheirTexts)
{
    // One server whose port is closed again: connections are refused.
    std::string closed;
    {
        ProviderTestServer gone;
        closed = gone.baseURL();
    }
    struct Case {
        std::string name;
        CleanupProvider provider;
        std::optional<ScriptedReply> reply; //!< none: the refused address
        bool waitOut = false;               //!< let the request's 120 s pass on the clock
        std::string text;
    };
    const std::vector<Case> cases {
        { "401", CleanupProvider::claude, ScriptedReply { 401, R"({"type":"error"})" }, false,
          "Claude didn't accept the API key. Check it in Settings → Models." },
        { "timeout", CleanupProvider::claude, ScriptedReply { 200, ProviderTestServer::claudeText("late"), 30s }, true,
          "Couldn't reach Claude. Try again." },
        { "refused", CleanupProvider::openAI, std::nullopt, false, "Couldn't reach OpenAI. Try again." },
        { "cut off at the limit", CleanupProvider::claude,
          ScriptedReply { 200, ProviderTestServer::claudeReply({ { { "type", "text" }, { "text", "## Summ" } } }, "max_tokens") },
          false, "Claude sent back no notes. Try again." },
        { "body cut short", CleanupProvider::openAI,
          ScriptedReply { 200, ProviderTestServer::openAIReply("## Summary\nAll"), 0ms, false, true }, false,
          "OpenAI sent back no notes. Try again." },
    };
    // Every harness lives to the end of the test: the request given up at its time-out ends
    // only when its server goes, and its completion then goes to that harness's executor.
    std::vector<std::unique_ptr<CloudNotes>> harnesses;
    const auto session = std::make_shared<HttpSession>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& h = *harnesses.emplace_back(std::make_unique<CloudNotes>(session));
        ProviderTestServer server;
        if (c.reply) {
            server.replyWith(*c.reply);
        }
        h.use(c.provider, c.reply ? server.baseURL() : closed);
        const auto id = h.meeting(test::transcriptOf(2000));
        const auto before = h.store.segments(id);
        auto runner = h.makeRunner();
        h.await(runner->enqueue(id));
        if (c.waitOut) {
            ASSERT_TRUE(server.waitForRequests(1));
            ASSERT_TRUE(test::runUntil(h.io, [&] { return h.clock.pendingSleeps() > 0; }));
            h.clock.advance(120s);
        }
        ASSERT_TRUE(h.waitForEnd(id, 20s));
        const auto notes = h.store.notes(id);
        ASSERT_TRUE(notes);
        EXPECT_EQ(notes->status, Status::failed);
        EXPECT_EQ(notes->failure, c.text);
        EXPECT_EQ(h.store.segments(id), before);
    }
}

TEST(ChatWithAProvider, TheAnswerComesBackAsSentAndItsCitationsMapToSegments)
{
    // GIVEN a meeting and a provider that answers with citations, one of a time after the meeting
    ProviderTestServer server;
    const std::string answer = "Speaker 1 set the price [00:12], then agreed [1:05]. See also [59:00].";
    server.replyWith({ 200, ProviderTestServer::claudeText(answer) });
    NotesRunnerHarness h;
    const auto id = h.meeting({ test::wordsSegment(0, 5, 2), test::wordsSegment(0, 5, 12.9), test::wordsSegment(0, 5, 64) });
    const auto segments = h.store.segments(id);
    auto model = std::make_shared<ClaudeCleanupModel>(key, std::make_shared<HttpSession>(), 10s, server.baseURL());

    // WHEN a question is answered
    const std::map<std::int64_t, std::string> names { { 1, "Ann" } };
    const auto outcome = test::runAwaitable<std::string>(h.io, [&]() {
        return ChatAnswerer::answer("What did Ann decide?", {}, segments, std::nullopt, model, names);
    });

    // THEN the request is the assembled one, the answer is the model's, and [00:12] maps to the
    // segment that starts at 12.9 s, [1:05] to the one at 64 s, and [59:00] to none
    ASSERT_TRUE(outcome.value) << describe(outcome.error);
    EXPECT_EQ(*outcome.value, answer);
    const auto expected = ChatAnswerer::request("What did Ann decide?", {}, segments, std::nullopt, CleanupProvider::claude, names);
    const auto sent = server.requests().at(0).json();
    EXPECT_EQ(sent["system"], ChatAnswerer::system);
    EXPECT_EQ(sent["messages"].back()["content"], expected.prompt);
    std::vector<std::optional<std::int64_t>> linked;
    for (const auto& citation : Citations::times(*outcome.value)) {
        const auto index = Citations::segment(citation.seconds, segments);
        linked.push_back(index ? segments[*index].id : std::nullopt);
    }
    EXPECT_EQ(linked, (std::vector<std::optional<std::int64_t>> { segments[1].id, segments[2].id, std::nullopt }));
}
