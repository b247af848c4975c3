/*
 * Runs one POST under a time limit and sorts the outcome, so that the caller gets either a JSON
 * object or an exception.
 */
#include "Engine/Generation/PostJSON.h"

#include "Base/WithTimeout.h"
#include "Engine/Generation/CleanupError.h"
#include "Engine/Net/HttpTransportError.h"

namespace corvane {

asio::awaitable<nlohmann::json> postJSON(HttpRequest request, nlohmann::json body,
                                         std::shared_ptr<HttpSession> session, Duration timeout,
                                         CleanupProvider provider, Sleeper sleep)
{
    request.method = "POST";
    // Serialised before any transfer starts, so text that is not valid UTF-8 throws here with
    // nothing sent.
    request.body = body.dump();

    // Named, not a temporary inside the awaited expression: g++ 12 destroys such temporaries twice.
    std::function<asio::awaitable<HttpResponse>()> transfer = [session, request]() { return session->send(request); };
    HttpResponse response;
    try {
        response = co_await withTimeout<HttpResponse>(timeout, sleep, transfer);
    } catch (const TimedOut&) {
        throw CleanupError::timedOut();
    } catch (const HttpTransportError&) {
        throw CleanupError::unavailable();
    }

    // Tested before the range check below, which would turn a 401 into badResponse.
    if (response.status == 401) {
        throw CleanupError::unauthorized(provider);
    }
    if (response.status < 200 || response.status > 299 || !response.complete) {
        throw CleanupError::badResponse();
    }
    // With exceptions off, broken JSON yields a discarded value, which is not an object either, so
    // one test covers both cases.
    auto reply = nlohmann::json::parse(response.body, nullptr, false);
    if (!reply.is_object()) {
        throw CleanupError::badResponse();
    }
    co_return reply;
}

} // namespace corvane
