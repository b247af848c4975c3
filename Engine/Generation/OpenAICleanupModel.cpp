/*
 * Turns a generation request into one chat-completion POST and reduces the reply to plain text. A
 * dictation takes the same path: clean wraps it in a request and calls generate. That leaves
 * transport, time limit and status checks to postJSON, and replyText then judges the shape of the
 * reply.
 */
#include "Engine/Generation/OpenAICleanupModel.h"

#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/CleanupPrompt.h"
#include "Engine/Generation/PostJSON.h"
#include "Base/Whitespace.h"
#include "Engine/Net/JoinURL.h"

namespace corvane {

namespace {

//! The text of the first choice, or `badResponse` when there is none to give.
std::string replyText(const nlohmann::json& reply)
{
    const auto choices = reply.find("choices");
    // The order matters: front() is undefined on an empty array, so empty() is tested first.
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) {
        throw CleanupError::badResponse();
    }
    const auto& first = choices->front();
    // A missing or null reason passes. Only "length" is refused, because a text cut there would
    // otherwise look like a complete answer.
    if (auto finish = first.find("finish_reason"); finish != first.end() && *finish == "length") {
        throw CleanupError::badResponse();
    }
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) {
        throw CleanupError::badResponse();
    }
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) {
        throw CleanupError::badResponse();
    }
    // The type check above must come first, since get_ref throws the JSON library's own error for
    // a non-string. Content of nothing but whitespace trims to empty and is refused below.
    auto trimmed = trimWhitespace(content->get_ref<const std::string&>());
    if (trimmed.empty()) {
        throw CleanupError::badResponse();
    }
    return trimmed;
}

} // namespace

OpenAICleanupModel::OpenAICleanupModel(std::string apiKey, std::shared_ptr<HttpSession> session, Duration timeout,
                                       std::string baseURL, Sleeper sleeper)
    : apiKey_(std::move(apiKey)), session_(std::move(session)), timeout_(timeout),
      baseURL_(std::move(baseURL)), sleeper_(std::move(sleeper))
{
}

asio::awaitable<std::string> OpenAICleanupModel::generate(GenerationRequest request)
{
    HttpRequest http;
    http.url = joinURL(baseURL_, "/v1/chat/completions");
    http.headers = {
        { "content-type", "application/json" },
        { "Authorization", "Bearer " + apiKey_ },
    };
    const nlohmann::json body = {
        { "model", model },
        { "messages",
          nlohmann::json::array({ { { "role", "system" }, { "content", request.system } },
                                  { { "role", "user" }, { "content", request.prompt } } }) },
    };
    // The limit comes from the request; timeout_ matters only for requests that clean builds.
    const auto reply = co_await postJSON(std::move(http), body, session_, request.timeout, CleanupProvider::openAI, sleeper_);
    co_return replyText(reply);
}

asio::awaitable<std::string> OpenAICleanupModel::clean(std::string text)
{
    co_return co_await generate(CleanupPrompt::request(std::move(text), timeout_));
}

} // namespace corvane
