#include "Engine/Hub/HubClient.h"

#include "Base/Error.h"
#include "Engine/Hub/HubError.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace corvane {

namespace {

long secondsFromEnv(const char* name, long fallback)
{
    if (const char* value = std::getenv(name); value && *value) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && seconds > 0) {
            return seconds > 86400 ? 86400 : static_cast<long>(seconds);
        }
    }
    return fallback;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() { curl_easy_cleanup(curl); }
};

struct FileHandle {
    std::FILE* file = nullptr;
    ~FileHandle()
    {
        if (file) {
            std::fclose(file);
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

struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(std::uint64_t)> onBytes;
};

int progressCallback(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(data);
    if (transfer->cancel && transfer->cancel->load()) {
        return 1;
    }
    if (transfer->onBytes) {
        transfer->onBytes(static_cast<std::uint64_t>(now));
    }
    return 0;
}

void configure(CURL* curl, long connectTimeout, long stallTimeout, Transfer& transfer)
{
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallTimeout);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvane/1");
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

[[noreturn]] void throwTransferError(CURLcode code, const std::string& what)
{
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        throw Cancelled();
    }
    if (code == CURLE_WRITE_ERROR) {
        throw HubError(HubError::Kind::disk, "Couldn't write " + what + " to disk.");
    }
    throw HubError(HubError::Kind::network, "Downloading " + what + " failed: " + curl_easy_strerror(code));
}

void checkStatus(long status, const std::string& what)
{
    if (status == 404 || status == 401 || status == 403) {
        throw HubError(HubError::Kind::notFound, what + " is not available on the model hub (HTTP " + std::to_string(status) + ").");
    }
    if (status < 200 || status >= 300) {
        throw HubError(HubError::Kind::badResponse, "The model hub answered HTTP " + std::to_string(status) + " for " + what + ".");
    }
}

size_t appendToString(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct FileSink {
    std::FILE* file;
    CURL* curl;
    std::uint64_t resumeFrom;
    bool checked = false;
};

size_t appendToFile(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<FileSink*>(target);
    if (!sink->checked) {
        sink->checked = true;
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200 && sink->resumeFrom > 0) {
            // The server ignored the range: start the file over.
            if (std::fflush(sink->file) != 0 || ::ftruncate(fileno(sink->file), 0) != 0
                || std::fseek(sink->file, 0, SEEK_SET) != 0) {
                return 0;
            }
            sink->resumeFrom = 0;
        }
        if (status < 200 || status >= 300) {
            return size * count; // an error page: swallow it; the status is checked afterwards
        }
    }
    return std::fwrite(data, size, count, sink->file) * size;
}

std::uint64_t fileSize(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

HubClient::HubClient(fs::path downloadBase, Options options) : base_(std::move(downloadBase))
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    endpoint_ = options.endpoint;
    if (endpoint_.empty()) {
        const char* env = std::getenv("HF_ENDPOINT");
        endpoint_ = env && *env ? env : "https://huggingface.co";
    }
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
    configure(handle.curl, connectTimeout_, stallTimeout_, transfer);
    const std::string url = endpoint_ + "/api/models/" + escapePath(handle.curl, repoID) + "/revision/"
        + escapePath(handle.curl, revision);
    std::string body;
    curl_easy_setopt(handle.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle.curl);
    if (code != CURLE_OK) {
        throwTransferError(code, "the file list of " + repoID);
    }
    long status = 0;
    curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
    checkStatus(status, repoID);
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

fs::path HubClient::snapshot(const std::string& repoID, const std::string& revision,
                             const std::vector<std::string>& patterns,
                             const std::function<void(const HubProgress&)>& progress,
                             const std::atomic<bool>* cancel) const
{
    std::vector<std::string> wanted;
    for (const auto& name : listFiles(repoID, revision, cancel)) {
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

    const fs::path folder = localFolder(repoID);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw HubError(HubError::Kind::disk, "Couldn't create " + folder.string() + ": " + error.message());
    }

    // Sizes first, so that progress is a fraction of the whole snapshot.
    CurlHandle handle;
    std::vector<std::uint64_t> sizes;
    HubProgress total;
    for (const auto& name : wanted) {
        Transfer transfer { cancel, {} };
        configure(handle.curl, connectTimeout_, stallTimeout_, transfer);
        const std::string url = endpoint_ + "/" + escapePath(handle.curl, repoID) + "/resolve/"
            + escapePath(handle.curl, revision) + "/" + escapePath(handle.curl, name);
        curl_easy_setopt(handle.curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle.curl, CURLOPT_NOBODY, 1L);
        const CURLcode code = curl_easy_perform(handle.curl);
        if (code != CURLE_OK) {
            throwTransferError(code, name);
        }
        long status = 0;
        curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
        checkStatus(status, repoID + "/" + name);
        curl_off_t length = -1;
        curl_easy_getinfo(handle.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        sizes.push_back(length > 0 ? static_cast<std::uint64_t>(length) : 0);
        total.totalBytes += sizes.back();
        curl_easy_reset(handle.curl);
    }

    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& name = wanted[i];
        const fs::path target = folder / name;
        const std::uint64_t expected = sizes[i];
        if (fs::exists(target) && (expected == 0 || fileSize(target) == expected)) {
            total.completedBytes += expected;
            if (progress) {
                progress(total);
            }
            continue;
        }
        fs::create_directories(target.parent_path(), error);
        fs::path partial = target;
        partial += ".incomplete";

        FileHandle file;
        file.file = std::fopen(partial.c_str(), "ab");
        if (!file.file) {
            throw HubError(HubError::Kind::disk, "Couldn't write " + partial.string());
        }
        const std::uint64_t already = fileSize(partial);
        if (expected == 0 || already < expected) {
            Transfer transfer { cancel, [&, base = total.completedBytes, already](std::uint64_t now) {
                                   if (progress) {
                                       HubProgress p = total;
                                       p.completedBytes = base + already + now;
                                       progress(p);
                                   }
                               } };
            configure(handle.curl, connectTimeout_, stallTimeout_, transfer);
            const std::string url = endpoint_ + "/" + escapePath(handle.curl, repoID) + "/resolve/"
                + escapePath(handle.curl, revision) + "/" + escapePath(handle.curl, name);
            FileSink sink { file.file, handle.curl, already };
            curl_easy_setopt(handle.curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, appendToFile);
            curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &sink);
            if (already > 0) {
                curl_easy_setopt(handle.curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(already));
            }
            const CURLcode code = curl_easy_perform(handle.curl);
            long status = 0;
            curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_reset(handle.curl);
            if (code != CURLE_OK) {
                throwTransferError(code, name);
            }
            if (!(status == 416 && expected > 0 && already == expected)) {
                checkStatus(status, repoID + "/" + name);
            }
        }
        if (std::fflush(file.file) != 0 || ::fsync(fileno(file.file)) != 0) {
            throw HubError(HubError::Kind::disk, "Couldn't write " + partial.string());
        }
        std::fclose(file.file);
        file.file = nullptr;
        const std::uint64_t got = fileSize(partial);
        if (expected > 0 && got != expected) {
            throw HubError(HubError::Kind::network, "The download of " + name + " ended early (" + std::to_string(got)
                                                        + " of " + std::to_string(expected) + " bytes).");
        }
        fs::rename(partial, target, error);
        if (error) {
            throw HubError(HubError::Kind::disk, "Couldn't finish " + target.string() + ": " + error.message());
        }
        total.completedBytes += expected > 0 ? expected : got;
        if (progress) {
            progress(total);
        }
    }
    return folder;
}

asio::awaitable<fs::path> HubClient::download(std::string repoID, std::string revision, std::vector<std::string> patterns,
                                              std::function<void(const HubProgress&)> progress) const
{
    auto initiation = [this, repoID = std::move(repoID), revision = std::move(revision), patterns = std::move(patterns),
                       progress = std::move(progress)](auto handler) mutable {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([cancel](asio::cancellation_type) { *cancel = true; });
        }
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::thread([client = *this, shared, cancel, repoID, revision, patterns, progress]() mutable {
            std::exception_ptr error;
            fs::path folder;
            try {
                folder = client.snapshot(repoID, revision, patterns, progress, cancel.get());
            } catch (...) {
                error = std::current_exception();
            }
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared, error, folder]() mutable {
                asio::get_associated_cancellation_slot(*shared).clear();
                std::move (*shared)(error, folder);
            });
        }).detach();
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, fs::path)>(
        std::move(initiation), asio::use_awaitable);
}

} // namespace corvane
