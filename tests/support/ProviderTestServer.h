#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

//! One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; //!< names as sent
    std::string body;

    //! The value of the header `name` (any case); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    //! The body parsed as JSON (discarded when it is not JSON).
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

//! What the server does with a request.
struct ScriptedReply {
    int status = 200;
    std::string body = "{}";
    //! Waits this long before answering (cut short when the server stops).
    std::chrono::milliseconds delay { 0 };
    //! Closes the connection without answering at all.
    bool dropConnection = false;
    //! Sends the status, headers announcing the whole body, and only half of it, then closes.
    bool truncateBody = false;
};

//! A loopback HTTP/1.1 server for the cloud providers' protocols: every request is
//! recorded, and each is answered by the script of its path (or the default script).
//! One connection per request; answers close the connection.
class ProviderTestServer {
public:
    ProviderTestServer();
    ~ProviderTestServer();
    ProviderTestServer(const ProviderTestServer&) = delete;
    ProviderTestServer& operator=(const ProviderTestServer&) = delete;

    //! "http://127.0.0.1:<port>".
    std::string baseURL() const;

    //! Answers every request whose path has no script of its own.
    void replyWith(ScriptedReply reply);
    //! Answers requests for `path`.
    void replyTo(const std::string& path, ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    //! Waits until `count` requests have arrived; false after `timeout`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    //! A Messages reply: the given content blocks and stop reason.
    static std::string claudeReply(const nlohmann::json& content, const std::string& stopReason = "end_turn");
    //! A Messages reply of one text block.
    static std::string claudeText(const std::string& text);
    //! A Chat Completions reply: one choice with `content` and `finishReason` (none when empty).
    static std::string openAIReply(const nlohmann::json& content, const std::string& finishReason = "stop");

private:
    void acceptLoop();
    void serve(int socket);
    ScriptedReply scriptFor(const std::string& path) const;

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    ScriptedReply defaultReply_;
    std::map<std::string, ScriptedReply> replies_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace corvane::test
