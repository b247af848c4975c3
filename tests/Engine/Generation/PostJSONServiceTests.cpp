/*
 * Runs the two cloud cleanup models against a scripted local HTTP server and checks which text or
 * error reaches the caller. The fixture builds a model for the current parameter, generate() runs
 * its awaitable on the fixture's io_context, and the Awaited result carries the value, the error
 * and the elapsed time. A test has to script the server before it calls generate(), since the
 * reply is served while that call runs. The models sleep on a ManualClock, so budget time passes
 * only where a test moves it. The last test calls postJSON directly, with a body that can't be
 * serialised.
 */
#include "Engine/Generation/ClaudeCleanupModel.h"
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/OpenAICleanupModel.h"
#include "Engine/Generation/PostJSON.h"
#include "tests/support/BudgetDriver.h"
#include "tests/support/ProviderTestServer.h"
#include "tests/support/RunAwaitable.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::ProviderTestServer;
using test::ScriptedReply;

namespace {

// Both models get this as their key, and the status test searches error texts for it, so it must
// be a string that wouldn't turn up in a message by chance.
const std::string key = "sk-transport-secret-42";

//! An address on which nothing listens.
std::string closedPortURL()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the zeroed address lets the kernel pick a free port at bind; getsockname then
    // reads back which one it was.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    // The probe never listened and is closed by now, so a connection to the port is refused
    // instead of left waiting. sin_port is in network byte order: without ntohs, port 8080
    // (0x1F90) would read as 36895 (0x901F) on a little-endian machine.
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

//! Both cloud providers go through the one transport; every case runs against each.
class PostJSONTest : public ::testing::TestWithParam<CleanupProvider> {
protected:
    std::shared_ptr<LanguageModel> model(const std::string& baseURL) const
    {
        if (GetParam() == CleanupProvider::claude) {
            return std::make_shared<ClaudeCleanupModel>(key, session, 2s, baseURL, clock.sleeper());
        }
        return std::make_shared<OpenAICleanupModel>(key, session, 2s, baseURL, clock.sleeper());
    }

    // A well-formed body in the current provider's own shape, with "Hello." as its text.
    std::string goodReply() const
    {
        return GetParam() == CleanupProvider::claude ? ProviderTestServer::claudeText("Hello.")
                                                     : ProviderTestServer::openAIReply("Hello.");
    }

    // An empty baseURL stands for the fixture's server. whileRunning gets the task's handle while
    // the call is in flight, which is how a test can cancel it.
    test::Awaited<std::string> generate(Duration timeout = 2s, std::string baseURL = {},
                                        std::function<void(const TaskHandle&)> whileRunning = {})
    {
        auto provider = model(baseURL.empty() ? server.baseURL() : baseURL);
        const GenerationRequest request { "s", "p", 10, Effort::low, 0, timeout };
        // Provider and request are captured by copy, so the callable owns what it passes on and
        // doesn't refer to this frame.
        return test::runAwaitable<std::string>(
            io, [provider, request] { return provider->generate(request); }, 5s, std::move(whileRunning));
    }

    ManualClock clock; //!< the budgets' time: it moves only when a test moves it
    asio::io_context io;
    ProviderTestServer server;
    // generate() builds a new model each time but hands it this one session, so a later call in
    // the same test shows what state an earlier failed or cancelled transfer left it in.
    std::shared_ptr<HttpSession> session = std::make_shared<HttpSession>();
};

} // namespace

TEST_P(PostJSONTest, MapsStatusesAndBrokenAnswersToCleanupErrors)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        CleanupError error;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, ScriptedReply reply, CleanupError error) {
        cases.push_back(Case { name, std::move(reply), error });
    };
    // Of the statuses here only 401 names the provider; 403 is a plain bad response, like 429 and
    // the 5xx codes.
    add("401", { 401, R"({"error":"invalid key"})" }, CleanupError::unauthorized(GetParam()));
    add("429", { 429, R"({"error":"slow down"})" }, CleanupError::badResponse());
    add("500", { 500, "{}" }, CleanupError::badResponse());
    add("503", { 503, "" }, CleanupError::badResponse());
    add("403", { 403, "{}" }, CleanupError::badResponse());
    add("200 with a body that is not JSON", { 200, "<html>oops</html>" }, CleanupError::badResponse());
    add("200 with a JSON list", { 200, "[1,2]" }, CleanupError::badResponse());
    add("200 with a truncated JSON text", { 200, goodReply().substr(0, 20) }, CleanupError::badResponse());
    // Here the answer has begun before the connection ends, which counts as a bad response. In the
    // next case nothing has arrived yet, and that counts as unavailable.
    add("200 whose body is cut off by the server", { 200, goodReply(), 0ms, false, true }, CleanupError::badResponse());
    add("connection dropped before any answer", { 200, goodReply(), 0ms, true }, CleanupError::unavailable());
    for (const auto& c : cases) {
        server.replyWith(c.reply);
        const auto outcome = generate();
        const auto error = outcome.errorAs<CleanupError>();
        EXPECT_EQ(error, c.error) << c.name << ": " << describe(outcome.error);
        if (error) {
            EXPECT_EQ(std::string(error->what()).find(key), std::string::npos) << c.name << ": the key is in the error text";
        }
    }
}

// A refused connection ends in the same error as one dropped before its first byte, so callers
// needn't tell the two apart.
TEST_P(PostJSONTest, NoServerIsUnavailable)
{
    const auto outcome = generate(2s, closedPortURL());
    EXPECT_EQ(outcome.errorAs<CleanupError>(), CleanupError::unavailable()) << describe(outcome.error);
}

TEST_P(PostJSONTest, ASlowAnswerTimesOutAtTheRequestsBudget)
{
    server.replyWith({ 200, goodReply(), 3s });
    test::BudgetDriver budget(clock, 250ms, [this] { return !server.requests().empty(); });
    // std::ref is needed because std::function would otherwise copy the driver, and
    // heldUntilTheEnd() would then ask an object that never ran.
    const auto outcome = generate(250ms, {}, std::ref(budget));
    EXPECT_EQ(outcome.errorAs<CleanupError>(), CleanupError::timedOut()) << describe(outcome.error);
    EXPECT_TRUE(budget.heldUntilTheEnd()) << "the budget ended early";
}

TEST_P(PostJSONTest, CancellingTheCallerIsCancellationNotACleanupError)
{
    // GIVEN a server that sits on the request
    server.replyWith({ 200, goodReply(), 3s });

    // WHEN the caller is cancelled once the request has arrived
    const auto outcome = generate(5s, {}, [this](const TaskHandle& task) {
        // Until the server has recorded the request the hook does nothing; an earlier cancel would
        // end a call that had not reached the network.
        if (!server.requests().empty()) {
            task.cancel();
        }
    });

    // THEN it ends promptly with the cancellation error
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(isCancellation(outcome.error)) << describe(outcome.error);
    EXPECT_FALSE(outcome.errorAs<CleanupError>());
    // Half of the server's 3s delay, so a call that merely waited for the answer would fail here.
    EXPECT_LT(outcome.elapsed, 1500ms);
}

TEST_P(PostJSONTest, AnAnswerAfterACancelledRequestStillWorks)
{
    // The session keeps serving after a transfer was aborted.
    server.replyWith({ 200, goodReply(), 3s });
    // The outcome is dropped: this call is only there to leave an aborted transfer behind in the
    // shared session.
    generate(5s, {}, [this](const TaskHandle& task) {
        if (!server.requests().empty()) {
            task.cancel();
        }
    });
    server.replyWith({ 200, goodReply() });
    const auto outcome = generate();
    EXPECT_EQ(outcome.value, std::optional<std::string>("Hello.")) << describe(outcome.error);
}

// The generator names each instance after its provider; gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(BothProviders, PostJSONTest, ::testing::Values(CleanupProvider::claude, CleanupProvider::openAI),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

TEST(PostJSON, ABodyThatCannotBeSerialisedFailsWithTheSerialisersError)
{
    ManualClock clock; //!< the budgets' time: it moves only when a test moves it
    asio::io_context io;
    ProviderTestServer server;
    auto session = std::make_shared<HttpSession>();
    // The bytes 0xFF and 0xFE can't occur in UTF-8, and nlohmann's dump() throws a type_error on
    // them by default. That error has to arrive unchanged, not as a CleanupError, and before any
    // request goes out.
    const nlohmann::json body = { { "text", std::string("\xff\xfe") } };
    HttpRequest request;
    request.url = server.baseURL() + "/v1/messages";
    const auto outcome = test::runAwaitable<nlohmann::json>(io, [session, body, request] {
        return postJSON(request, body, session, 2s, CleanupProvider::claude);
    });
    EXPECT_TRUE(outcome.errorAs<nlohmann::json::type_error>()) << describe(outcome.error);
    EXPECT_TRUE(server.requests().empty());
}
