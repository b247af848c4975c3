/*
 * Runs an HTTP server on the loopback interface that lists and serves in-memory files and
 * misbehaves on request. The test's thread fills the shared State, and the route handlers read it
 * on the server's own threads, so both sides take its lock. A file request is recorded first, then
 * its content and script are copied, and the body is sent from the copies in small pieces without
 * holding the lock. A stalled body waits on the condition variable until release(), shutdown or a
 * time limit ends the wait.
 */
#include "tests/support/HubTestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::test {

// `lock` guards the flags, the counter and the containers declared after it. The server, thread
// and port are set up by the constructor and used without it.
struct HubTestServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex lock;
    // Notified when a response stalls, on release() and on shutdown.
    std::condition_variable changed;
    bool stopping = false;
    bool released = false;
    int stalled = 0;
    std::map<std::string, std::vector<std::string>> listings;
    std::map<std::string, int> listingStatus;
    std::map<std::string, std::string> contents; // by "<repo>/<name>"
    std::map<std::string, Script> scripts;
    std::vector<Request> requests;
};

namespace {

//! The first byte of "bytes=<first>-[<last>]", or none when the header is absent or another form.
std::optional<std::size_t> rangeStart(const std::string& header)
{
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) {
        return std::nullopt;
    }
    const auto dash = header.find('-');
    // A dash right after "bytes=" is a suffix range such as "bytes=-500", which has no first byte.
    // For "bytes=100-" the dash is at 9, and the three characters from 6 give 100. A last byte, if
    // given, is ignored.
    if (dash == std::string::npos || dash == 6) {
        return std::nullopt;
    }
    return std::stoull(header.substr(6, dash - 6));
}

using State = HubTestServer::State;
using Script = HubTestServer::Script;

void serveListing(State& state, const httplib::Request& req, httplib::Response& res)
{
    const std::string repo = req.matches[1];
    std::lock_guard guard(state.lock);
    // Recorded before any answer is chosen, so requests that end in an error are seen by the test
    // too.
    state.requests.push_back({ req.method, req.path, req.get_header_value("Range") });
    // A stored status of 0 means the same as no entry: the list is served.
    if (auto status = state.listingStatus.find(repo); status != state.listingStatus.end() && status->second != 0) {
        res.status = status->second;
        res.set_content("{\"error\":\"scripted\"}", "application/json");
        return;
    }
    auto listing = state.listings.find(repo);
    if (listing == state.listings.end()) {
        res.status = 404;
        res.set_content("{\"error\":\"Repository not found\"}", "application/json");
        return;
    }
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& name : listing->second) {
        siblings.push_back({ { "rfilename", name } });
    }
    res.set_content(nlohmann::json { { "id", repo }, { "siblings", siblings } }.dump(), "application/json");
}

//! Sends content[first...] in small pieces, dropping or stalling where the script says.
httplib::ContentProvider bodyProvider(State* state, std::shared_ptr<const std::string> content,
                                      std::size_t first, HubTestServer::Script script)
{
    // `offset` counts from the start of this response's body, not of the file. For a range
    // starting at 1000, a dropAfter of 50 ends the body after file byte 1049. The content is held
    // by shared pointer, so it lives as long as the provider does.
    return [state, content, first, script](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Returning false gives up the response, so the client gets fewer bytes than the
        // Content-Length promised.
        if (script.dropAfter && offset >= *script.dropAfter) {
            return false;
        }
        if (script.stallAfter && offset >= *script.stallAfter) {
            // The wait lets go of the lock, so other requests and the test can go on meanwhile.
            // The guard ends with this block, before any bytes are written.
            std::unique_lock guard(state->lock);
            ++state->stalled;
            state->changed.notify_all();
            // Bounded, so that a test that forgets to release still ends.
            const bool go = state->changed.wait_for(guard, std::chrono::seconds(20),
                                                    [&] { return state->released || state->stopping; });
            --state->stalled;
            // On a time-out or at shutdown the response is cut off instead of completed.
            if (!go || state->stopping) {
                return false;
            }
        }
        // Pieces end exactly at a limit, so the checks above fire on the right byte. With
        // dropAfter 5000 the pieces are 4096 and 904 bytes, and the next call, at offset 5000,
        // drops the connection.
        std::size_t piece = std::min<std::size_t>(length, 4096);
        for (const auto limit : { script.dropAfter, script.stallAfter }) {
            // A limit already reached is skipped: a released stall would otherwise give a wrapped,
            // meaningless difference.
            if (limit && offset < *limit) {
                piece = std::min(piece, *limit - offset);
            }
        }
        sink.write(content->data() + first + offset, piece);
        return true;
    };
}

void serveFile(State* state, const httplib::Request& req, httplib::Response& res)
{
    // Ranges are ours to answer (or to ignore): keep the library from applying them again.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Group 1 is the repository and group 3 the file name, which may hold slashes. The revision in
    // group 2 is left out, so all revisions share one entry.
    const std::string key = std::string(req.matches[1]) + "/" + std::string(req.matches[3]);
    const std::string rangeHeader = req.get_header_value("Range");
    std::shared_ptr<const std::string> content;
    Script script;
    {
        std::lock_guard guard(state->lock);
        state->requests.push_back({ req.method, req.path, rangeHeader });
        auto found = state->contents.find(key);
        if (found == state->contents.end()) {
            res.status = 404;
            res.set_content("Entry not found", "text/plain");
            return;
        }
        // A copy, so the body can be sent after the lock is let go, even if the test replaces the
        // file meanwhile.
        content = std::make_shared<const std::string>(found->second);
        Script& stored = state->scripts[key];
        script = stored;
        // The drop and the stall are used up by this GET, so a client's retry gets through; a HEAD
        // leaves them for the GET that follows. The other settings stay.
        if (req.method == "GET") {
            stored.dropAfter.reset();
            stored.stallAfter.reset();
        }
    }
    if (script.status != 0) {
        res.status = script.status;
        res.set_content("scripted failure", "text/plain");
        return;
    }
    std::size_t first = 0;
    if (const auto start = rangeStart(rangeHeader); start && !script.ignoreRange && req.method == "GET") {
        if (*start >= content->size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(content->size()));
            res.set_content("", "text/plain");
            return;
        }
        first = *start;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(content->size() - 1) + "/"
                           + std::to_string(content->size()));
    }
    res.set_header("Accept-Ranges", "bytes");
    // Sets only the announced length. A HEAD response has no body, so the provider has nothing to
    // supply.
    if (req.method == "HEAD" && script.announcedSize) {
        res.set_content_provider(*script.announcedSize, "application/octet-stream",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    // The length is that of the remaining part. Drops and stalls are passed on for GET alone.
    res.set_content_provider(content->size() - first, "application/octet-stream",
                             bodyProvider(state, content, first, req.method == "GET" ? script : Script {}));
}

} // namespace

HubTestServer::HubTestServer() : state_(std::make_shared<State>())
{
    // The routes live inside the state, so they point at it without owning it; they only run
    // while the server runs, which the destructor ends first.
    State* state = state_.get();
    state->server.Get(R"(/api/models/([^/]+/[^/]+)/revision/([^/]+))",
                      [state](const httplib::Request& req, httplib::Response& res) { serveListing(*state, req, res); });
    state->server.Get(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
                      [state](const httplib::Request& req, httplib::Response& res) { serveFile(state, req, res); });
    // The system picks a free port, so servers of several tests can run side by side.
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) {
        throw std::runtime_error("The test hub couldn't bind a loopback port.");
    }
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // Returns only once the server is running, so a test can send its first request straight away.
    while (!state->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HubTestServer::~HubTestServer()
{
    {
        // The flag is set and the waiters woken before the server is stopped; otherwise a stalled
        // response could hold up the shutdown until its 20 s limit.
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server.stop();
    state_->thread.join();
}

std::string HubTestServer::endpoint() const
{
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

void HubTestServer::addFile(const std::string& repo, const std::string& name, std::string content)
{
    std::lock_guard guard(state_->lock);
    state_->listings[repo].push_back(name);
    state_->contents[repo + "/" + name] = std::move(content);
}

void HubTestServer::script(const std::string& repo, const std::string& name, Script script)
{
    std::lock_guard guard(state_->lock);
    // Replaces the whole script, including a drop or stall that no GET has used yet.
    state_->scripts[repo + "/" + name] = script;
}

void HubTestServer::setListingStatus(const std::string& repo, int status)
{
    std::lock_guard guard(state_->lock);
    state_->listingStatus[repo] = status;
}

void HubTestServer::release()
{
    {
        std::lock_guard guard(state_->lock);
        state_->released = true;
    }
    state_->changed.notify_all();
}

void HubTestServer::hold()
{
    std::lock_guard guard(state_->lock);
    state_->released = false;
}

std::vector<HubTestServer::Request> HubTestServer::requests() const
{
    std::lock_guard guard(state_->lock);
    return state_->requests;
}

std::vector<HubTestServer::Request> HubTestServer::gets(const std::string& repo, const std::string& name) const
{
    std::vector<Request> found;
    // Goes through requests(), which takes the lock and returns a copy. Taking the lock here as
    // well would deadlock, as the mutex isn't recursive.
    for (const auto& request : requests()) {
        // The path must start with the repository and end with a slash and the name, whatever the
        // revision between them. The slash keeps "my-config.json" from counting as "config.json".
        // The size check keeps the start position from wrapping below zero.
        if (request.method == "GET" && request.path.find("/" + repo + "/resolve/") == 0
            && request.path.size() > name.size() && request.path.compare(request.path.size() - name.size() - 1,
                                                                           std::string::npos, "/" + name) == 0) {
            found.push_back(request);
        }
    }
    return found;
}

int HubTestServer::stalled() const
{
    std::lock_guard guard(state_->lock);
    return state_->stalled;
}

std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // The same seed gives the same bytes on every run. The arithmetic is unsigned and wraps at 32
    // bits by design.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat quickly: the lowest
        // byte has a period of at most 256.
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

} // namespace corvane::test
