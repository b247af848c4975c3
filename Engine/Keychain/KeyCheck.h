#pragma once

#include "Base/Clock.h"
#include "Engine/Keychain/KeychainAccount.h"
#include "Engine/Net/HttpSession.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace corvane {

//! Whether a provider accepts an API key, asked with one authenticated request for its
//! model list.
enum class KeyCheck {
    accepted, //!< a 2xx answer
    rejected, //!< HTTP 401: the key is not valid
    unknown,  //!< anything else: rate limit, server error, forbidden, no answer, time-out
};

//! Checks `key` with the provider of `account` (Claude for `claudeAPIKey`, OpenAI for
//! `openAIAPIKey`) by a GET of "/v1/models" at `baseURL` (the provider's default address
//! when none is given), within `timeout`. The key goes only into that provider's own
//! authentication header. Never throws: every failure, the caller's cancellation
//! included, gives `unknown`. `sleep` measures the time-out (tests pass a manual clock's).
asio::awaitable<KeyCheck> checkKey(KeychainAccount account, std::string key, std::shared_ptr<HttpSession> session,
                                   Duration timeout, std::optional<std::string> baseURL = std::nullopt,
                                   Sleeper sleep = realSleeper());

} // namespace corvane
