#include "Engine/Hub/HubClient.h"

#include "Base/Error.h"
#include "Base/OffThread.h"
#include "Engine/Hub/HubError.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace corvane {

namespace {

//! Whole seconds from a variable such as HF_HUB_DOWNLOAD_TIMEOUT, rounded up so that a
//! fraction of a second never becomes 0 (which libcurl reads as "no limit").
long secondsFromEnv(const char* name, long fallback)
{
    if (const char* value = std::getenv(name); value && *value) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && std::isfinite(seconds) && seconds > 0) {
            return seconds > 86400 ? 86400 : static_cast<long>(std::ceil(seconds));
        }
    }
    return fallback;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() { curl_easy_cleanup(curl); }
};

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

//! A repository name from the server becomes a path below our folder only when it
//! cannot step out of it.
bool isSafeName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
        return false;
    }
    for (const auto& part : fs::path(name)) {
        if (part == ".." || part == "." || part.empty()) {
            return false;
        }
    }
    return true;
}

bool isSafeRepoID(const std::string& repoID)
{
    const auto slash = repoID.find('/');
    return slash != std::string::npos && slash > 0 && slash + 1 < repoID.size()
        && repoID.find('/', slash + 1) == std::string::npos && isSafeName(repoID);
}

std::string escapePath(CURL* curl, const std::string& path)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped = curl_easy_escape(curl, part.c_str(), static_cast<int>(part.size()));
        out += escaped ? escaped : "";
        curl_free(escaped);
        if (slash == std::string::npos) {
            return out;
        }
        out += '/';
        start = slash + 1;
    }
}

//! Cancellation, stall watch and byte counts of one running request.
struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(std::uint64_t)> onBytes;
    //! Receiving nothing for this long ends the request as stalled.
    std::chrono::seconds stallLimit { 60 };
    std::chrono::steady_clock::time_point lastByteAt = std::chrono::steady_clock::now();
    curl_off_t lastBytes = 0;
    bool stalled = false;
    //! What a callback threw; the transfer was ended and `perform` rethrows it.
    std::exception_ptr failure;
};

//! Wraps a libcurl data callback so that nothing is thrown into libcurl: an exception (in
//! practice, no memory) makes the callback refuse the data, which ends the transfer with
//! libcurl's write error.
template <size_t (*Callback)(char*, size_t, size_t, void*)>
size_t guarded(char* data, size_t size, size_t count, void* target) noexcept
{
    try {
        return Callback(data, size, count, target);
    } catch (...) {
        return 0;
    }
}

//! libcurl calls this often while data flows and about once a second while it waits, so
//! a cancelled or stalled transfer stops within about a second even when the server is
//! silent. (libcurl's own low-speed limit averages over several seconds, so it notices a
//! stall late.)
int progressUnguarded(Transfer* transfer, curl_off_t now)
{
    if (transfer->cancel && transfer->cancel->load()) {
        return 1;
    }
    const auto at = std::chrono::steady_clock::now();
    if (now != transfer->lastBytes) {
        transfer->lastBytes = now;
        transfer->lastByteAt = at;
    } else if (at - transfer->lastByteAt >= transfer->stallLimit) {
        transfer->stalled = true;
        return 1;
    }
    if (transfer->onBytes) {
        transfer->onBytes(static_cast<std::uint64_t>(now));
    }
    return 0;
}

//! libcurl's progress callback: an exception (from the progress closure, say) must not
//! unwind through libcurl, so it ends the transfer and `perform` rethrows it.
int progressCallback(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) noexcept
{
    auto* transfer = static_cast<Transfer*>(data);
    try {
        return progressUnguarded(transfer, now);
    } catch (...) {
        transfer->failure = std::current_exception();
        return 1;
    }
}

//! Runs the request; a stall reads as libcurl's time-out, and an exception thrown inside a
//! callback comes out here, after libcurl has returned.
CURLcode perform(CURL* curl, Transfer& transfer)
{
    const CURLcode code = curl_easy_perform(curl);
    if (transfer.failure) {
        std::rethrow_exception(std::exchange(transfer.failure, nullptr));
    }
    return code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled ? CURLE_OPERATION_TIMEDOUT : code;
}

void configure(CURL* curl, long connectTimeout, long stallTimeout, Transfer& transfer)
{
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeout);
    transfer.stallLimit = std::chrono::seconds(stallTimeout);
    transfer.lastByteAt = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvane/1");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

[[noreturn]] void throwTransferError(CURLcode code, const std::string& what)
{
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK: throw Cancelled();
    case CURLE_WRITE_ERROR: throw HubError(HubError::Kind::disk, "Couldn't write " + what + " to disk.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        throw HubError(HubError::Kind::network,
                       std::string("Couldn't reach the model hub (") + curl_easy_strerror(code) + ").");
    case CURLE_OPERATION_TIMEDOUT:
        throw HubError(HubError::Kind::network, "The model hub stopped sending " + what + ".");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        throw HubError(HubError::Kind::network, "The connection to the model hub broke while downloading " + what + ".");
    default:
        throw HubError(HubError::Kind::network, "Downloading " + what + " failed: " + curl_easy_strerror(code));
    }
}

//! `what` names the thing asked for in the middle of a sentence ("the file config.json").
void checkStatus(long status, const std::string& what)
{
    if (status >= 200 && status < 300) {
        return;
    }
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    std::string subject = what;
    if (!subject.empty()) {
        subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    }
    if (status == 404) {
        throw HubError(HubError::Kind::notFound, subject + " was not found on the model hub" + code + ".");
    }
    if (status == 401 || status == 403) {
        throw HubError(HubError::Kind::notFound, subject + " is not available on the model hub" + code + ".");
    }
    if (status == 429) {
        throw HubError(HubError::Kind::network, "The model hub is busy" + code + "; try again later.");
    }
    if (status >= 500) {
        throw HubError(HubError::Kind::network, "The model hub had a problem with " + what + code + "; try again later.");
    }
    throw HubError(HubError::Kind::badResponse, "The model hub refused " + what + code + ".");
}

size_t appendToStringUnguarded(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

//! "Content-Range: bytes <first>-<last>/<total>" or "bytes */<total>"; the total may be "*".
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> total;
};

//! What the headers of the current response said (reset at each status line, so after a
//! redirect only the last response counts).
struct ResponseHeaders {
    std::optional<ContentRange> range;
};

std::optional<ContentRange> parseContentRange(std::string value)
{
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    const auto start = value.find_first_not_of(' ');
    if (start == std::string::npos || value.compare(start, 6, "bytes ") != 0) {
        return std::nullopt;
    }
    const std::string rangeText = value.substr(start + 6);
    const auto slash = rangeText.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string span = rangeText.substr(0, slash);
    const std::string total = rangeText.substr(slash + 1);
    if (span != "*") {
        range.first = std::strtoull(span.c_str(), nullptr, 10);
    }
    if (total != "*" && !total.empty()) {
        range.total = std::strtoull(total.c_str(), nullptr, 10);
    }
    return range;
}

size_t onHeaderUnguarded(char* data, size_t size, size_t count, void* target)
{
    auto* headers = static_cast<ResponseHeaders*>(target);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        *headers = {};
    } else if (line.size() > 14 && strncasecmp(line.c_str(), "content-range:", 14) == 0) {
        headers->range = parseContentRange(line.substr(14));
    }
    return size * count;
}

//! Where the body of a file request goes: appended to the partial file, which holds
//! `offset` bytes when the body starts.
struct FileSink {
    int fd = -1;
    CURL* curl = nullptr;
    std::uint64_t offset = 0;
    const ResponseHeaders* headers = nullptr;
    bool started = false;
    bool swallow = false;
    //! The server sent a range that does not continue the partial file.
    bool misplacedRange = false;
    int writeErrno = 0;
};

bool writeAll(int fd, const char* data, size_t length, int& error)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

//! Decides at the first body byte what the response means for the partial file.
bool startBody(FileSink& sink)
{
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
        if (!sink.headers->range || sink.headers->range->first != sink.offset) {
            sink.misplacedRange = true;
            return false;
        }
        return true;
    }
    if (status == 200) {
        if (sink.offset > 0) {
            // The server ignored the range and sends the whole file: start the file over.
            if (::ftruncate(sink.fd, 0) != 0) {
                sink.writeErrno = errno;
                return false;
            }
            sink.offset = 0;
        }
        return true;
    }
    sink.swallow = true; // an error page: the status is checked afterwards
    return true;
}

size_t appendToFileUnguarded(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<FileSink*>(target);
    if (!sink->started) {
        sink->started = true;
        if (!startBody(*sink)) {
            return 0;
        }
    }
    if (sink->swallow) {
        return size * count;
    }
    return writeAll(sink->fd, data, size * count, sink->writeErrno) ? size * count : 0;
}

std::uint64_t fileSize(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

std::uint64_t descriptorSize(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::string fileURL(CURL* curl, const std::string& endpoint, const std::string& repoID, const std::string& revision,
                    const std::string& name)
{
    return endpoint + "/" + escapePath(curl, repoID) + "/resolve/" + escapePath(curl, revision) + "/"
        + escapePath(curl, name);
}

//! Reports progress that only rises, at most every 50 ms while bytes flow.
class ProgressReporter {
public:
    explicit ProgressReporter(const std::function<void(const HubProgress&)>& callback) : callback_(callback) {}

    HubProgress& total() { return total_; }

    void bytes(std::uint64_t completed)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!callback_ || completed <= reported_ || now - lastReport_ < std::chrono::milliseconds(50)) {
            return;
        }
        report(completed, now);
    }

    //! A file is in place: always reported.
    void fileDone()
    {
        if (callback_ && total_.completedBytes >= reported_) {
            report(total_.completedBytes, std::chrono::steady_clock::now());
        }
    }

    void finish()
    {
        total_.totalBytes = std::max(total_.totalBytes, total_.completedBytes);
        total_.finished = true;
        if (callback_) {
            callback_(total_);
        }
    }

private:
    void report(std::uint64_t completed, std::chrono::steady_clock::time_point now)
    {
        reported_ = completed;
        lastReport_ = now;
        HubProgress progress = total_;
        progress.completedBytes = completed;
        callback_(progress);
    }

    const std::function<void(const HubProgress&)>& callback_;
    HubProgress total_;
    std::uint64_t reported_ = 0;
    std::chrono::steady_clock::time_point lastReport_ {};
};

void throwIfCancelled(const std::atomic<bool>* cancel)
{
    if (cancel && cancel->load()) {
        throw Cancelled();
    }
}

[[noreturn]] void throwDiskError(const std::string& what, int error)
{
    throw HubError(HubError::Kind::disk, "Couldn't write " + what + " to disk: " + std::strerror(error) + ".");
}

void truncateFile(int fd, const std::string& what)
{
    if (::ftruncate(fd, 0) != 0) {
        throwDiskError(what, errno);
    }
}

//! The outcome of one GET of a file into its partial file.
enum class Fetch { done, startOver };

} // namespace

std::string HubClient::defaultEndpoint()
{
    const char* env = std::getenv("HF_ENDPOINT");
    return env && *env ? env : "https://huggingface.co";
}

HubClient::HubClient(fs::path downloadBase, Options options) : base_(std::move(downloadBase))
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    endpoint_ = options.endpoint.empty() ? defaultEndpoint() : options.endpoint;
    while (!endpoint_.empty() && endpoint_.back() == '/') {
        endpoint_.pop_back();
    }
    connectTimeout_ = options.connectTimeout.count() > 0 ? static_cast<long>(options.connectTimeout.count())
                                                         : std::min(secondsFromEnv("HF_HUB_ETAG_TIMEOUT", 10), 60L);
    stallTimeout_ = options.stallTimeout.count() > 0 ? static_cast<long>(options.stallTimeout.count())
                                                     : secondsFromEnv("HF_HUB_DOWNLOAD_TIMEOUT", 60);
}

fs::path HubClient::localFolder(const std::string& repoID) const
{
    return base_ / "models" / fs::path(repoID);
}

std::vector<std::string> HubClient::listFiles(const std::string& repoID, const std::string& revision,
                                              const std::atomic<bool>* cancel) const
{
    if (!isSafeRepoID(repoID) || !isSafeName(revision)) {
        throw HubError(HubError::Kind::unsafeName, "Not a model repository: " + repoID);
    }
    CurlHandle handle;
    Transfer transfer { cancel, {} };
    configure(handle.curl, connectTimeout_, connectTimeout_, transfer);
    const std::string url = endpoint_ + "/api/models/" + escapePath(handle.curl, repoID) + "/revision/"
        + escapePath(handle.curl, revision);
    std::string body;
    curl_easy_setopt(handle.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, guarded<appendToStringUnguarded>);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = perform(handle.curl, transfer);
    if (code != CURLE_OK) {
        throwTransferError(code, "the file list of " + repoID);
    }
    long status = 0;
    curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
    checkStatus(status, "the model " + repoID);
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("siblings") || !json["siblings"].is_array()) {
        throw HubError(HubError::Kind::badResponse, "The model hub's file list for " + repoID + " is malformed.");
    }
    std::vector<std::string> names;
    for (const auto& sibling : json["siblings"]) {
        if (sibling.is_object() && sibling.contains("rfilename") && sibling["rfilename"].is_string()) {
            names.push_back(sibling["rfilename"].get<std::string>());
        }
    }
    return names;
}

namespace {

//! The names of `listing` that match any pattern (all when there is none); an unsafe
//! matching name refuses the whole snapshot before anything is written.
std::vector<std::string> selectFiles(const std::vector<std::string>& listing, const std::vector<std::string>& patterns)
{
    std::vector<std::string> wanted;
    for (const auto& name : listing) {
        bool matches = patterns.empty();
        for (const auto& pattern : patterns) {
            matches = matches || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        }
        if (!matches) {
            continue;
        }
        if (!isSafeName(name)) {
            throw HubError(HubError::Kind::unsafeName, "The model hub named a file outside the model's folder: " + name);
        }
        wanted.push_back(name);
    }
    return wanted;
}

//! The size the hub announces for a file (0 when it gives none).
std::uint64_t remoteSize(CURL* curl, const std::string& url, const std::string& what, long connectTimeout,
                         const std::atomic<bool>* cancel)
{
    Transfer transfer { cancel, {} };
    configure(curl, connectTimeout, connectTimeout, transfer);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const CURLcode code = perform(curl, transfer);
    if (code != CURLE_OK) {
        throwTransferError(code, what);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    checkStatus(status, "the file " + what);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

struct FileJob {
    CURL* curl;
    std::string url;
    std::string name;
    int fd;
    //! Size announced by the hub; 0 when unknown.
    std::uint64_t expected;
    long connectTimeout;
    long stallTimeout;
    const std::atomic<bool>* cancel;
};

//! One GET that continues the partial file from its current length.
Fetch fetchOnce(const FileJob& job, ProgressReporter& progress)
{
    const std::uint64_t already = descriptorSize(job.fd);
    ResponseHeaders headers;
    FileSink sink;
    sink.fd = job.fd;
    sink.curl = job.curl;
    sink.offset = already;
    sink.headers = &headers;
    const std::uint64_t base = progress.total().completedBytes;
    Transfer transfer { job.cancel, [&](std::uint64_t now) {
                           std::uint64_t inFile = sink.offset + now;
                           if (job.expected > 0) {
                               inFile = std::min(inFile, job.expected);
                           }
                           progress.bytes(base + inFile);
                       } };
    configure(job.curl, job.connectTimeout, job.stallTimeout, transfer);
    curl_easy_setopt(job.curl, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(job.curl, CURLOPT_WRITEFUNCTION, guarded<appendToFileUnguarded>);
    curl_easy_setopt(job.curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(job.curl, CURLOPT_HEADERFUNCTION, guarded<onHeaderUnguarded>);
    curl_easy_setopt(job.curl, CURLOPT_HEADERDATA, &headers);
    // A plain Range header rather than libcurl's resume option: libcurl fails a resumed
    // transfer outright when the server ignores the range, and we would rather start over.
    const std::string range = std::to_string(already) + "-";
    if (already > 0) {
        curl_easy_setopt(job.curl, CURLOPT_RANGE, range.c_str());
    }
    const CURLcode code = perform(job.curl, transfer);
    long status = 0;
    curl_easy_getinfo(job.curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink.misplacedRange) {
        return Fetch::startOver;
    }
    if (code == CURLE_WRITE_ERROR && sink.writeErrno != 0) {
        throwDiskError(job.name, sink.writeErrno);
    }
    if (code != CURLE_OK) {
        throwTransferError(code, job.name);
    }
    if (status == 416) {
        // Nothing left after our length: either the partial file is already whole, or it
        // is longer than the file on the server and must be fetched again.
        const auto total = headers.range ? headers.range->total : std::nullopt;
        const std::uint64_t size = total ? *total : job.expected;
        return size > 0 && size == already ? Fetch::done : Fetch::startOver;
    }
    checkStatus(status, "the file " + job.name);
    return Fetch::done;
}

//! Fills the partial file completely, starting over once when the server and the partial
//! file disagree about where it stands.
void fetchFile(const FileJob& job, ProgressReporter& progress)
{
    if (job.expected > 0 && descriptorSize(job.fd) > job.expected) {
        truncateFile(job.fd, job.name); // longer than the file: not a prefix of it
    }
    if (job.expected > 0 && descriptorSize(job.fd) == job.expected) {
        return;
    }
    for (int round = 0; round < 2; ++round) {
        if (fetchOnce(job, progress) == Fetch::done) {
            return;
        }
        truncateFile(job.fd, job.name);
    }
    throw HubError(HubError::Kind::badResponse, "The model hub sent " + job.name + " in pieces that don't fit together.");
}

//! The partial file must hold exactly the announced size before it takes its final name.
void checkSize(const fs::path& partial, const std::string& name, std::uint64_t expected)
{
    const std::uint64_t got = fileSize(partial);
    if (expected == 0 || got == expected) {
        return;
    }
    const std::string counts = " (" + std::to_string(got) + " of " + std::to_string(expected) + " bytes)";
    if (got > expected) {
        std::error_code ignored;
        fs::remove(partial, ignored); // not a prefix of the file: worthless for a resume
        throw HubError(HubError::Kind::badResponse, "The model hub sent more of " + name + " than it announced" + counts + ".");
    }
    throw HubError(HubError::Kind::network, "The download of " + name + " ended early" + counts + ".");
}

} // namespace

fs::path HubClient::snapshot(const std::string& repoID, const std::string& revision,
                             const std::vector<std::string>& patterns,
                             const std::function<void(const HubProgress&)>& progress,
                             const std::atomic<bool>* cancel) const
{
    const std::vector<std::string> wanted = selectFiles(listFiles(repoID, revision, cancel), patterns);

    const fs::path folder = localFolder(repoID);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw HubError(HubError::Kind::disk, "Couldn't create " + folder.string() + ": " + error.message());
    }

    // Sizes first, so that progress is a fraction of the whole snapshot.
    CurlHandle handle;
    ProgressReporter reporter(progress);
    std::vector<std::uint64_t> sizes;
    for (const auto& name : wanted) {
        sizes.push_back(remoteSize(handle.curl, fileURL(handle.curl, endpoint_, repoID, revision, name), name,
                                   connectTimeout_, cancel));
        reporter.total().totalBytes += sizes.back();
    }

    for (std::size_t i = 0; i < wanted.size(); ++i) {
        throwIfCancelled(cancel);
        const auto& name = wanted[i];
        const fs::path target = folder / name;
        const std::uint64_t expected = sizes[i];
        if (fs::is_regular_file(target) && (expected == 0 || fileSize(target) == expected)) {
            reporter.total().completedBytes += expected;
            reporter.fileDone();
            continue;
        }
        fs::create_directories(target.parent_path(), error);
        fs::path partial = target;
        partial += ".incomplete";

        FileDescriptor file;
        file.fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (file.fd < 0) {
            throwDiskError(name, errno);
        }
        const FileJob job { handle.curl, fileURL(handle.curl, endpoint_, repoID, revision, name), name, file.fd, expected,
                            connectTimeout_, stallTimeout_, cancel };
        fetchFile(job, reporter);
        if (::fsync(file.fd) != 0) {
            throwDiskError(name, errno);
        }
        ::close(file.fd);
        file.fd = -1;
        checkSize(partial, name, expected);
        const std::uint64_t got = fileSize(partial);
        fs::rename(partial, target, error);
        if (error) {
            throw HubError(HubError::Kind::disk, "Couldn't finish " + target.string() + ": " + error.message());
        }
        reporter.total().completedBytes += expected > 0 ? expected : got;
        reporter.fileDone();
    }
    reporter.finish();
    return folder;
}

asio::awaitable<fs::path> HubClient::download(std::string repoID, std::string revision, std::vector<std::string> patterns,
                                              std::function<void(const HubProgress&)> progress) const
{
    // A copy of the client travels with the work, which may outlive this object.
    std::function<fs::path(const std::atomic<bool>&)> work
        = [client = *this, repoID = std::move(repoID), revision = std::move(revision), patterns = std::move(patterns),
           progress = std::move(progress)](const std::atomic<bool>& cancel) {
              return client.snapshot(repoID, revision, patterns, progress, &cancel);
          };
    auto transfer = runOffThread<fs::path>(std::move(work));
    co_return co_await std::move(transfer);
}

} // namespace corvane
