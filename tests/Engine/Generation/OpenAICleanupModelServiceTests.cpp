/*
 * Runs OpenAICleanupModel against a local test server and checks both directions of the exchange:
 * the exact request it sends and how it reads the reply. The fixture holds the event loop, the
 * server and the HTTP session, and builds a new model for each request. A test sets the server's
 * reply first, then runs the call to its end on the loop, and only then looks at the recorded
 * requests or the outcome.
 */
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/CleanupPrompt.h"
#include "Engine/Generation/OpenAICleanupModel.h"
#include "tests/support/ProviderTestServer.h"
#include "tests/support/RunAwaitable.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::ProviderTestServer;
using json = nlohmann::json;

namespace {

const std::string key = "sk-openai-test-0123456789";

class OpenAICleanupModelTest : public ::testing::Test {
protected:
    std::shared_ptr<OpenAICleanupModel> model() const
    {
        // The extra slash is deliberate: the request test expects the path "/v1/chat/completions"
        // with a single slash all the same.
        return std::make_shared<OpenAICleanupModel>(key, session, 2s, server.baseURL() + "/");
    }

    test::Awaited<std::string> generate(GenerationRequest request)
    {
        auto provider = model();
        // The lambda holds its own shared pointer and its own copy of the request, so both live as
        // long as the lambda does while the call is pending.
        return test::runAwaitable<std::string>(io, [provider, request] { return provider->generate(request); });
    }

    asio::io_context io;
    ProviderTestServer server;
    std::shared_ptr<HttpSession> session = std::make_shared<HttpSession>();
};

} // namespace

TEST_F(OpenAICleanupModelTest, SendsExactlyTheChatCompletionRequest)
{
    server.replyWith({ 200, ProviderTestServer::openAIReply("Fine.") });
    // Token limit, effort and temperature are set to distinct values here so that any of them
    // leaking into the body would break the comparison below.
    const auto outcome = generate({ "Be brief.", "How are you?", 5, Effort::medium, 0.7f, 2s });

    ASSERT_TRUE(outcome.value) << describe(outcome.error);
    EXPECT_EQ(*outcome.value, "Fine.");
    const auto requests = server.requests();
    // Must hold before requests[0] is read; it also shows that one call sends one request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/chat/completions") << "a trailing slash of the address is not doubled";
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_TRUE(sent.header("Authorization") == "Bearer " + key) << "the authorization header does not carry the key";
    EXPECT_FALSE(sent.hasHeader("x-api-key"));
    const json expected = {
        { "model", "gpt-6-luna" },
        { "messages", json::array({ { { "role", "system" }, { "content", "Be brief." } },
                                    { { "role", "user" }, { "content", "How are you?" } } }) },
    };
    // Compares the whole JSON body, so an additional member fails as much as a missing one.
    EXPECT_EQ(sent.json(), expected) << "no token limit, temperature or effort";
}

TEST_F(OpenAICleanupModelTest, CleanSendsTheCleanupInstructionsWithoutATokenLimit)
{
    server.replyWith({ 200, ProviderTestServer::openAIReply("Hello there.") });
    auto provider = model();
    const auto outcome = test::runAwaitable<std::string>(io, [provider] { return provider->clean("um hello there"); });

    ASSERT_TRUE(outcome.value) << describe(outcome.error);
    const auto body = server.requests().at(0).json();
    EXPECT_EQ(body["messages"][0]["content"], CleanupPrompt::system);
    EXPECT_EQ(body["messages"][1]["content"], "um hello there");
    // With "messages" being one of the two members, a token limit would make it three.
    EXPECT_EQ(body.size(), 2u);
}

TEST_F(OpenAICleanupModelTest, ReadsTheFirstChoice)
{
    const json first = { { "message", { { "content", "First" } } }, { "finish_reason", "stop" } };
    const json second = { { "message", { { "content", "Second" } } }, { "finish_reason", "stop" } };
    struct Case {
        const char* name;
        std::string body;
        // Replies that hold text can still be refused: "Hello." with finish reason "length" is an
        // error, whereas the same text without a finish reason is accepted.
        std::optional<std::string> text; //!< nothing: badResponse
    };
    const std::vector<Case> cases {
        { "stop, trimmed", ProviderTestServer::openAIReply("\n Hello. \n"), "Hello." },
        { "no finish reason", ProviderTestServer::openAIReply("Hello.", ""), "Hello." },
        { "only the first choice is read", json { { "choices", json::array({ first, second }) } }.dump(), "First" },
        { "cut at the length limit", ProviderTestServer::openAIReply("Hello.", "length"), std::nullopt },
        { "only whitespace", ProviderTestServer::openAIReply(" \n "), std::nullopt },
        { "content not text", ProviderTestServer::openAIReply(nullptr), std::nullopt },
        { "no choices", json { { "choices", json::array() } }.dump(), std::nullopt },
        { "choices not a list", json { { "choices", first } }.dump(), std::nullopt },
        { "no message", json { { "choices", json::array({ { { "finish_reason", "stop" } } }) } }.dump(), std::nullopt },
    };
    for (const auto& c : cases) {
        // Has to be set before generate(), which runs the request to its end before returning.
        server.replyWith({ 200, c.body });
        const auto outcome = generate({ "s", "p", 10, Effort::low, 0, 2s });
        if (c.text) {
            // Compares the optionals themselves, so a failed call is reported as a mismatch
            // instead of dereferencing an empty value.
            EXPECT_EQ(outcome.value, c.text) << c.name << ": " << describe(outcome.error);
        } else {
            EXPECT_EQ(outcome.errorAs<CleanupError>(), CleanupError::badResponse()) << c.name;
        }
    }
}
