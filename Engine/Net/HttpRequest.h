#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

//! One HTTP request as the cloud providers prepare it.
struct HttpRequest {
    std::string method = "GET";
    //! The full address. Never put a secret here: addresses end up in traces and errors.
    std::string url;
    //! Header names and values, sent in this order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    //! The transfer fails with a transport error after this long, whatever the caller's budget.
    std::chrono::milliseconds transportTimeout { std::chrono::seconds(60) };
};

//! What came back: always an HTTP status, since transport failures are thrown instead.
struct HttpResponse {
    long status = 0;
    std::string body;
    //! False when the connection ended before the whole body arrived.
    bool complete = true;
};

} // namespace corvane
