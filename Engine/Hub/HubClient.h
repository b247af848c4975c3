#pragma once

#include <asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

//! Bytes done and expected across one snapshot download.
struct HubProgress {
    std::uint64_t completedBytes = 0;
    std::uint64_t totalBytes = 0;
    //! Set on the last report, once every file is in place.
    bool finished = false;
    //! 0 to 1; 0 while the total is unknown, 1 once finished.
    double fraction() const
    {
        if (finished) {
            return 1.0;
        }
        return totalBytes == 0 ? 0.0 : std::min(1.0, double(completedBytes) / double(totalBytes));
    }
};

//! Where the hub is and how long a transfer may wait.
struct HubClientOptions {
    //! The hub's address; empty means `HubClient::defaultEndpoint()`.
    std::string endpoint;
    //! Connection time-out, and the stall limit of the file list and size requests;
    //! HF_HUB_ETAG_TIMEOUT (seconds) when set, else 10 s.
    std::chrono::seconds connectTimeout { 0 };
    //! A file transfer that receives nothing for this long fails (its partial file stays for
    //! the next try); HF_HUB_DOWNLOAD_TIMEOUT when set, else 60 s.
    std::chrono::seconds stallTimeout { 0 };
};


//! The client of the model hub that every model downloads through. A repository lands in
//! `downloadBase`/models/<owner>/<name>, each file under its name in the repository. A file
//! is written to "<name>.incomplete" first, resumed from there by a later download (with a
//! Range request; a server that ignores it sends the whole file again), checked against the
//! size the hub announced, flushed to disk and renamed only then, so a final name always
//! holds a whole file. Names that would leave the repository's folder are refused.
class HubClient {
public:
    using Options = HubClientOptions;

    explicit HubClient(std::filesystem::path downloadBase, Options options = {});

    //! HF_ENDPOINT when set, else https://huggingface.co.
    static std::string defaultEndpoint();

    //! The local folder of a repository ("owner/name").
    std::filesystem::path localFolder(const std::string& repoID) const;
    const std::filesystem::path& downloadBase() const { return base_; }
    const std::string& endpoint() const { return endpoint_; }

    //! Downloads the files of `repoID` at `revision` whose names match any of `patterns`
    //! (shell globs such as "*.json"), skipping files already complete. Blocking: run it off
    //! the main thread. `cancel`, when set, stops the transfer with the cancellation error.
    //! Progress never goes back and its last report is `finished`.
    //! Returns the local folder. Throws HubError, or Cancelled.
    std::filesystem::path snapshot(const std::string& repoID, const std::string& revision,
                                   const std::vector<std::string>& patterns,
                                   const std::function<void(const HubProgress&)>& progress = {},
                                   const std::atomic<bool>* cancel = nullptr) const;

    //! `snapshot` on a thread of its own; cancelling the awaiting task stops the transfer.
    asio::awaitable<std::filesystem::path> download(std::string repoID, std::string revision,
                                                    std::vector<std::string> patterns,
                                                    std::function<void(const HubProgress&)> progress = {}) const;

    //! The names in the repository at `revision` (a listing request).
    std::vector<std::string> listFiles(const std::string& repoID, const std::string& revision,
                                       const std::atomic<bool>* cancel = nullptr) const;

private:
    std::filesystem::path base_;
    std::string endpoint_;
    long connectTimeout_;
    long stallTimeout_;
};

} // namespace corvane
