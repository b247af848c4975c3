/*
 * Runs checkKey against a local server with scripted replies and checks the verdict, the request
 * sent, and what happens on timeout or cancellation. Each test runs once per account, and the
 * budget sleeps on a manual clock, so its expiry does not depend on real time.
 */
#include "Engine/Keychain/KeyCheck.h"
#include "tests/support/BudgetDriver.h"
#include "tests/support/ProviderTestServer.h"
#include "tests/support/RunAwaitable.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::ProviderTestServer;

namespace {

const std::string key = "sk-check-secret-7";

class KeyCheckTest : public ::testing::TestWithParam<KeychainAccount> {
protected:
    test::Awaited<KeyCheck> check(Duration timeout = 2s, std::function<void(const TaskHandle&)> whileRunning = {})
    {
        const auto account = GetParam();
        // The init captures copy the session, address and sleeper into the callable; a bare [=]
        // would reach those members through `this`.
        return test::runAwaitable<KeyCheck>(
            io,
            [=, session = session, url = server.baseURL(), sleep = clock.sleeper()] {
                return checkKey(account, key, session, timeout, url, sleep);
            },
            5s, std::move(whileRunning));
    }

    ManualClock clock; //!< the budget's time: it moves only when a test moves it
    asio::io_context io;
    ProviderTestServer server;
    std::shared_ptr<HttpSession> session = std::make_shared<HttpSession>();
};

} // namespace

TEST_P(KeyCheckTest, EachAnswerGivesItsVerdict)
{
    struct Case {
        test::ScriptedReply reply;
        KeyCheck verdict;
    };
    // Of these replies only 401 condemns the key: 403, 429 and 500 leave it undecided. An empty
    // 204 is enough to accept, while a 200 on a dropped connection is not.
    const std::vector<Case> cases {
        { { 200, R"({"data":[]})" }, KeyCheck::accepted },
        { { 204, "" }, KeyCheck::accepted },
        { { 401, "{}" }, KeyCheck::rejected },
        { { 403, "{}" }, KeyCheck::unknown },
        { { 429, "{}" }, KeyCheck::unknown },
        { { 500, "{}" }, KeyCheck::unknown },
        { { 200, "{}", 0ms, true }, KeyCheck::unknown },
    };
    for (const auto& c : cases) {
        server.replyTo("/v1/models", c.reply);
        const auto outcome = check();
        EXPECT_EQ(outcome.value, c.verdict) << "status " << c.reply.status << (c.reply.dropConnection ? " dropped" : "");
    }
}

TEST_P(KeyCheckTest, SendsTheKeyOnlyInItsProvidersHeader)
{
    server.replyTo("/v1/models", { 200, "{}" });
    // Asserted first, because an accepted verdict means a request was recorded for at(0) to
    // return.
    ASSERT_EQ(check().value, KeyCheck::accepted);
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/models");
    EXPECT_TRUE(sent.body.empty());
    if (GetParam() == KeychainAccount::claudeAPIKey) {
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values, key included, on
        // failure.
        EXPECT_TRUE(sent.header("x-api-key") == key) << "the key header does not carry the key";
        EXPECT_EQ(sent.header("anthropic-version"), "2026-10-21");
        EXPECT_FALSE(sent.hasHeader("Authorization"));
    } else {
        EXPECT_TRUE(sent.header("Authorization") == "Bearer " + key) << "the authorization header does not carry the key";
        EXPECT_FALSE(sent.hasHeader("x-api-key"));
        EXPECT_FALSE(sent.hasHeader("anthropic-version"));
    }
}

TEST_P(KeyCheckTest, ASilentServerIsUnknownAfterTheBudget)
{
    server.replyTo("/v1/models", { 200, "{}", 3s });
    // The predicate tells the driver when the request has reached the server.
    test::BudgetDriver budget(clock, 250ms, [this] { return !server.requests().empty(); });
    // Passed by reference so that the driver queried below is the one that ran; std::function
    // would otherwise hold a copy.
    const auto outcome = check(250ms, std::ref(budget));
    EXPECT_EQ(outcome.value, KeyCheck::unknown);
    EXPECT_TRUE(budget.heldUntilTheEnd()) << "the budget ended early";
}

TEST_P(KeyCheckTest, CancellingTheCallerIsUnknownNotAnError)
{
    server.replyTo("/v1/models", { 200, "{}", 3s });
    // Cancels only after the server has seen the request, so the call is caught waiting for its
    // reply. Nothing advances the clock here, so the 5s budget cannot be what ends it, and the
    // late 200 would have read as accepted.
    const auto outcome = check(5s, [this](const TaskHandle& task) {
        if (!server.requests().empty()) {
            task.cancel();
        }
    });
    EXPECT_EQ(outcome.value, KeyCheck::unknown) << describe(outcome.error);
}

INSTANTIATE_TEST_SUITE_P(BothAccounts, KeyCheckTest,
                         ::testing::Values(KeychainAccount::claudeAPIKey, KeychainAccount::openAIAPIKey),
                         [](const auto& info) { return std::string(rawValue(info.param)); });
