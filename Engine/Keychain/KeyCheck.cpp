/*
 * Tests an API key by asking its provider for the model list. modelListRequest picks the address
 * and the authentication header by account; checkKey sends the request through the session under a
 * time limit and reduces the outcome to a KeyCheck.
 */
#include "Engine/Keychain/KeyCheck.h"

#include "Base/WithTimeout.h"
#include "Engine/Net/ProviderEndpoints.h"
#include "Engine/Net/JoinURL.h"

namespace corvane {

namespace {

HttpRequest modelListRequest(KeychainAccount account, const std::string& key, const std::optional<std::string>& baseURL)
{
    HttpRequest request;
    request.method = "GET";
    if (account == KeychainAccount::openAIAPIKey) {
        request.url = joinURL(baseURL.value_or(ProviderEndpoints::openAIBaseURL), "/v1/models");
        request.headers = { { "Authorization", "Bearer " + key } };
    } else {
        // Claude is the only other account; its API expects a version header beside the key.
        request.url = joinURL(baseURL.value_or(ProviderEndpoints::claudeBaseURL), "/v1/models");
        request.headers = { { "x-api-key", key }, { "anthropic-version", ProviderEndpoints::claudeAPIVersion } };
    }
    return request;
}

} // namespace

asio::awaitable<KeyCheck> checkKey(KeychainAccount account, std::string key, std::shared_ptr<HttpSession> session,
                                   Duration timeout, std::optional<std::string> baseURL, Sleeper sleep)
{
    const HttpRequest request = modelListRequest(account, key, baseURL);
    // Named, not a temporary inside the awaited expression: g++ 12 destroys such temporaries twice.
    std::function<asio::awaitable<HttpResponse>()> transfer = [session, request]() { return session->send(request); };
    std::optional<HttpResponse> response;
    try {
        response = co_await withTimeout<HttpResponse>(timeout, sleep, transfer);
    } catch (...) {
        // The time-out and a failed transfer both arrive here as exceptions, and neither says
        // anything about the key.
        co_return KeyCheck::unknown;
    }
    if (response->status >= 200 && response->status <= 299) {
        co_return KeyCheck::accepted;
    }
    // Only 401 condemns the key; a 429 or 503 leaves the question open.
    co_return response->status == 401 ? KeyCheck::rejected : KeyCheck::unknown;
}

} // namespace corvane
