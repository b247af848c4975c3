#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

//! A model hub on the loopback interface, speaking the two requests the hub client makes:
//! the file list (/api/models/<repo>/revision/<rev>) and the files themselves
//! (/<repo>/resolve/<rev>/<name>, GET and HEAD, with single-range requests). Each file can be
//! scripted to misbehave. Every revision serves the same files.
class HubTestServer {
public:
    //! How one file misbehaves. `dropAfter` and `stallAfter` hold for the next GET only.
    struct Script {
        //! Close the connection after this many body bytes of the next GET.
        std::optional<std::size_t> dropAfter;
        //! Stop sending after this many body bytes of the next GET until `release()`.
        std::optional<std::size_t> stallAfter;
        //! Answer every GET with the whole file (200), whatever its Range says.
        bool ignoreRange = false;
        //! Answer every request for the file with this status instead (0: serve it).
        int status = 0;
        //! The size HEAD announces, when it is to differ from the file's.
        std::optional<std::size_t> announcedSize;
    };

    //! One request as the server saw it.
    struct Request {
        std::string method;
        std::string path;
        //! The Range header; empty when there was none.
        std::string range;
    };

    HubTestServer();
    ~HubTestServer();
    HubTestServer(const HubTestServer&) = delete;
    HubTestServer& operator=(const HubTestServer&) = delete;

    //! "http://127.0.0.1:<port>", the client's endpoint.
    std::string endpoint() const;

    //! Lists `name` in `repo` and serves `content` for it.
    void addFile(const std::string& repo, const std::string& name, std::string content);
    void script(const std::string& repo, const std::string& name, Script script);
    //! Answers the file list of `repo` with this status (0: serve it).
    void setListingStatus(const std::string& repo, int status);
    //! Lets every stalled response go on, and later stalls pass at once until `hold()`.
    void release();
    //! Makes stalls wait again.
    void hold();

    std::vector<Request> requests() const;
    //! The GET requests of one file.
    std::vector<Request> gets(const std::string& repo, const std::string& name) const;
    //! Responses currently stalled.
    int stalled() const;

    //! What the server threads and the test share.
    struct State;

private:
    std::shared_ptr<State> state_;
};

//! Pseudo-random bytes, so that a shifted, repeated or missing piece shows in a comparison.
std::string patternBytes(std::size_t size, unsigned seed = 1);

} // namespace corvane::test
