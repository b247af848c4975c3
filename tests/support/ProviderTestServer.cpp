/*
 * Plays an HTTP provider on a loopback socket with scripted replies. One thread accepts
 * connections and starts a thread for each; that thread reads a single request, records it, wakes
 * any waiting test and sends the reply scripted for the path. The requests, the replies and the
 * stop flag share one lock, and one condition variable serves both the waiting test and delayed
 * replies. The last functions build JSON bodies in two chat reply formats.
 */
#include "tests/support/ProviderTestServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void sendAll(int socket, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; otherwise SIGPIPE could end the whole test process.
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string lower(std::string text)
{
    for (auto& c : text) {
        // The cast to unsigned char is needed because tolower() is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

//! Reads one request; false when the connection ended first.
bool readRequest(int socket, RecordedRequest& request)
{
    std::string data;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    // The blank line that ends the headers may arrive split over two reads, so the search runs
    // over everything received so far.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto space1 = requestLine.find(' ');
    const auto space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, which gives the 5 characters "/v1/x".
    // A query string stays part of the path.
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    std::size_t length = 0;
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        // lineEnd is at the line break before this header, so the text starts 2 characters later.
        // The last header has no break after it, as the head was cut there.
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        // Moved on before the colon check, because the `continue` there would otherwise repeat the
        // same line forever.
        lineEnd = next;
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') {
            value.erase(value.begin());
        }
        request.headers.emplace_back(line.substr(0, colon), value);
        if (lower(line.substr(0, colon)) == "content-length") {
            length = std::stoul(value);
        }
    }
    // The read that completed the headers may have brought part of the body along. Without a
    // Content-Length the length stays 0 and nothing more is read.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    // Names are compared without regard to case, and the first of several equal names wins. A
    // missing header and an empty one both give an empty string; hasHeader() tells them apart.
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    for (const auto& entry : headers) {
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

ProviderTestServer::ProviderTestServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname() reads back below.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("the test server could not listen on the loopback address");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the accept loop uses the listener at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ProviderTestServer::~ProviderTestServer()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The accept thread is joined first, so that it no longer polls the listener when that is
    // closed and no longer adds to the connections while they are joined. The lock isn't held
    // here, since the threads need it to finish.
    acceptor_.join();
    ::close(listener_);
    for (auto& connection : connections_) {
        connection.join();
    }
}

std::string ProviderTestServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ProviderTestServer::replyWith(ScriptedReply reply)
{
    std::lock_guard guard(lock_);
    defaultReply_ = std::move(reply);
}

void ProviderTestServer::replyTo(const std::string& path, ScriptedReply reply)
{
    std::lock_guard guard(lock_);
    replies_[path] = std::move(reply);
}

std::vector<RecordedRequest> ProviderTestServer::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

bool ProviderTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock_);
    // True as soon as enough requests are recorded, also when there are more than `count`; false
    // on time-out. A request is recorded before its reply is sent, so the reply may still be under
    // way.
    return changed_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

ScriptedReply ProviderTestServer::scriptFor(const std::string& path) const
{
    std::lock_guard guard(lock_);
    auto it = replies_.find(path);
    // Matches the whole path, query included. The reply is returned as a copy, so later scripting
    // doesn't change one being sent.
    return it == replies_.end() ? defaultReply_ : it->second;
}

void ProviderTestServer::acceptLoop()
{
    while (true) {
        {
            std::lock_guard guard(lock_);
            if (stopping_) {
                return;
            }
        }
        pollfd entry { listener_, POLLIN, 0 };
        // Waits at most 20 ms at a time, so the stop flag is looked at regularly even when no
        // client connects.
        if (::poll(&entry, 1, 20) <= 0) {
            continue;
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        // The new thread may need the lock right away; it then waits until its entry is in the
        // list.
        std::lock_guard guard(lock_);
        connections_.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

void ProviderTestServer::serve(int socket)
{
    RecordedRequest request;
    if (!readRequest(socket, request)) {
        return;
    }
    // Copied first, because the request is moved into the list next.
    const std::string path = request.path;
    {
        std::lock_guard guard(lock_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();

    const ScriptedReply reply = scriptFor(path);
    if (reply.delay.count() > 0) {
        std::unique_lock guard(lock_);
        // Sleeps for the delay, but wakes early when the server is being destroyed and then closes
        // without a reply. The delay also comes before a dropped connection.
        if (changed_.wait_for(guard, reply.delay, [&] { return stopping_; })) {
            return;
        }
    }
    if (reply.dropConnection) {
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: application/json\r\nConnection: close\r\n";
    if (reply.status != 204) {
        // The full size is announced even when the body is cut: a 100-byte body then says 100 and
        // sends 50, so the client sees it end too soon. A 204 has neither a length nor a body.
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    head += "\r\n";
    sendAll(socket, head);
    if (reply.status != 204) {
        sendAll(socket, reply.truncateBody ? reply.body.substr(0, reply.body.size() / 2) : reply.body);
    }
    ::shutdown(socket, SHUT_WR);
}

std::string ProviderTestServer::claudeReply(const nlohmann::json& content, const std::string& stopReason)
{
    return nlohmann::json { { "id", "msg_test" }, { "type", "message" }, { "role", "assistant" },
                            { "content", content }, { "stop_reason", stopReason } }
        .dump();
}

std::string ProviderTestServer::claudeText(const std::string& text)
{
    // The content is a list of blocks, here a single text block.
    return claudeReply(nlohmann::json::array({ { { "type", "text" }, { "text", text } } }));
}

std::string ProviderTestServer::openAIReply(const nlohmann::json& content, const std::string& finishReason)
{
    nlohmann::json choice = { { "index", 0 }, { "message", { { "role", "assistant" }, { "content", content } } } };
    // An empty reason leaves the key out altogether, so a reply without a finish reason can be
    // tested.
    if (!finishReason.empty()) {
        choice["finish_reason"] = finishReason;
    }
    return nlohmann::json { { "id", "chatcmpl-test" }, { "object", "chat.completion" },
                            { "choices", nlohmann::json::array({ choice }) } }
        .dump();
}

} // namespace corvane::test
