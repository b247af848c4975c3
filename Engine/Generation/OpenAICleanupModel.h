#pragma once

#include "Engine/Generation/LanguageModel.h"
#include "Engine/Net/HttpSession.h"
#include "Engine/Net/ProviderEndpoints.h"

#include <memory>
#include <string>

namespace corvane {

//! Cleanup, notes and chat answers by OpenAI under the user's own key: one chat-completion
//! request per generation. The key goes only into the "Authorization" header of its own
//! service and is never logged or put into an error.
class OpenAICleanupModel final : public CleanupModel {
public:
    //! The service's address unless the settings say otherwise.
    static constexpr const char* defaultBaseURL = ProviderEndpoints::openAIBaseURL;
    //! The model every request names.
    static constexpr const char* model = "gpt-6-luna";

    //! `timeout` bounds each `clean`; `baseURL` is the service's address (no trailing path);
    //! `sleeper` measures the time-outs (tests pass a manual clock's).
    OpenAICleanupModel(std::string apiKey, std::shared_ptr<HttpSession> session, Duration timeout,
                       std::string baseURL = defaultBaseURL, Sleeper sleeper = realSleeper());

    CleanupProvider provider() const override { return CleanupProvider::openAI; }
    //! The first choice's content, trimmed. Throws `badResponse` when it was cut at the
    //! length limit or holds no text, and every error of `postJSON`. Sends no token limit,
    //! temperature or effort.
    asio::awaitable<std::string> generate(GenerationRequest request) override;
    asio::awaitable<std::string> clean(std::string text) override;

private:
    std::string apiKey_;
    std::shared_ptr<HttpSession> session_;
    Duration timeout_;
    std::string baseURL_;
    Sleeper sleeper_;
};

} // namespace corvane
