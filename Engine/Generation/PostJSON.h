#pragma once

#include "Base/Clock.h"
#include "Engine/Generation/CleanupProvider.h"
#include "Engine/Net/HttpRequest.h"
#include "Engine/Net/HttpSession.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>

namespace corvane {

//! The one JSON POST of the cloud providers. Sends `body` as the POST body of `request`
//! through `session`, racing the transfer against `timeout`, and returns the reply's JSON
//! object. Throws `CleanupError`: `unauthorized(provider)` for HTTP 401, `badResponse` for
//! any other status outside 2xx, a body cut short, or a body that is not a JSON object,
//! `timedOut` when `timeout` passes first, `unavailable` when no answer came (connection,
//! TLS or transport time-out). Cancelling the caller throws the cancellation error. A body
//! that cannot be serialised throws the serialiser's error unchanged.
asio::awaitable<nlohmann::json> postJSON(HttpRequest request, nlohmann::json body,
                                         std::shared_ptr<HttpSession> session, Duration timeout,
                                         CleanupProvider provider, Sleeper sleep = realSleeper());

} // namespace corvane
