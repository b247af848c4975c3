#pragma once

#include "Engine/Net/HttpRequest.h"

#include <asio/awaitable.hpp>

#include <memory>

namespace corvane {

//! Sends HTTP requests on a transfer thread of its own (libcurl's multi interface), so the
//! awaiting executor never blocks. TLS peer and host verification stay on; redirects are not
//! followed, so headers carrying a key never reach another host; nothing is traced.
class HttpSession {
public:
    HttpSession();
    //! Cancels the transfers still running and stops the transfer thread.
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    //! Sends `request` and resumes the caller on its own executor with the answer. Throws
    //! `HttpTransportError` when no whole answer arrived (a body cut short after the status
    //! line is an answer with `complete` false). Cancelling the awaiting task aborts the
    //! transfer at once and throws the cancellation error.
    asio::awaitable<HttpResponse> send(HttpRequest request);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace corvane
