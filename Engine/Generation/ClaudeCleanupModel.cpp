/*
 * Sends one generation to Claude's Messages API and reduces the JSON reply to plain text. clean()
 * wraps a dictation in the cleanup request and hands it to generate(), which builds headers and
 * body, awaits postJSON() and passes the reply to replyText(). An answer that was refused, cut
 * short or empty leaves as a CleanupError, so callers get either whole text or an exception.
 */
#include "Engine/Generation/ClaudeCleanupModel.h"

#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/CleanupPrompt.h"
#include "Engine/Generation/PostJSON.h"
#include "Base/Whitespace.h"
#include "Engine/Net/JoinURL.h"

namespace corvane {

namespace {

//! The text of the reply, or `badResponse` / `refused` when it has none to give.
std::string replyText(const nlohmann::json& reply)
{
    // Checked before the content, because a reply cut off at a limit can still carry text that
    // would pass for a complete answer. A missing or non-string stop_reason is let through, and
    // the content decides.
    if (auto stop = reply.find("stop_reason"); stop != reply.end() && stop->is_string()) {
        const auto& reason = stop->get_ref<const std::string&>();
        if (reason == "refusal") {
            throw CleanupError::refused();
        }
        if (reason == "max_tokens" || reason == "model_context_window_exceeded") {
            throw CleanupError::badResponse();
        }
    }
    const auto content = reply.find("content");
    if (content == reply.end() || !content->is_array()) {
        throw CleanupError::badResponse();
    }
    std::string joined;
    for (const auto& block : *content) {
        if (!block.is_object()) {
            throw CleanupError::badResponse();
        }
        const auto type = block.find("type");
        const auto text = block.find("text");
        // Blocks of other types are skipped, and several text blocks are joined without a
        // separator.
        if (type != block.end() && *type == "text" && text != block.end() && text->is_string()) {
            joined += text->get_ref<const std::string&>();
        }
    }
    auto trimmed = trimWhitespace(joined);
    // Whitespace alone counts as no answer.
    if (trimmed.empty()) {
        throw CleanupError::badResponse();
    }
    return trimmed;
}

} // namespace

ClaudeCleanupModel::ClaudeCleanupModel(std::string apiKey, std::shared_ptr<HttpSession> session, Duration timeout,
                                       std::string baseURL, Sleeper sleeper)
    : apiKey_(std::move(apiKey)), session_(std::move(session)), timeout_(timeout),
      baseURL_(std::move(baseURL)), sleeper_(std::move(sleeper))
{
}

asio::awaitable<std::string> ClaudeCleanupModel::generate(GenerationRequest request)
{
    HttpRequest http;
    http.url = joinURL(baseURL_, "/v1/messages");
    http.headers = {
        { "content-type", "application/json" },
        { "x-api-key", apiKey_ },
        { "anthropic-version", apiVersion },
        { "anthropic-beta", "server-side-fallback-2026-07-01" },
    };
    // The token limit is the class's own constant, not request.maxTokens, and request.temperature
    // is not sent; of the tuning fields, effort is the one that reaches the service.
    const nlohmann::json body = {
        { "model", model },
        { "max_tokens", maxTokens },
        { "output_config", { { "effort", rawValue(request.effort) } } },
        { "fallbacks", "default" },
        { "system", request.system },
        { "messages", nlohmann::json::array({ { { "role", "user" }, { "content", request.prompt } } }) },
    };
    const auto reply = co_await postJSON(std::move(http), body, session_, request.timeout, CleanupProvider::claude, sleeper_);
    co_return replyText(reply);
}

asio::awaitable<std::string> ClaudeCleanupModel::clean(std::string text)
{
    // timeout_ applies to cleanups; a direct generate() call brings its own in the request.
    co_return co_await generate(CleanupPrompt::request(std::move(text), timeout_));
}

} // namespace corvane
