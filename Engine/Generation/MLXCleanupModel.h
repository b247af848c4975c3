#pragma once

#include "Base/Actor.h"
#include "Base/Clock.h"
#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Engine/Generation/LanguageModel.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Models/ManagedModel.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

struct ModelContainer;
class MlxWorker;

//! The text a local generation produced, and whether it stopped at the token limit.
struct GenerationResult {
    std::string text;
    bool hitTokenLimit = false;
    friend bool operator==(const GenerationResult&, const GenerationResult&) = default;
};

//! The on-device language model: a Qwen3 4-bit checkpoint from the model hub, run on MLX.
//! It cleans dictations and writes notes and chat answers (the `local` provider), and the
//! model manager downloads, removes and unloads it. State lives on the actor's strand;
//! loads and generations run on the instance's own MLX thread, never on a caller's
//! executor: its generations take turns, while another instance (the notes model beside
//! the cleanup model) runs at the same time. Own it by a
//! `std::shared_ptr` (work that outlives a caller's wait keeps it alive).
class MLXCleanupModel final : public Actor,
                              public CleanupModel,
                              public ManagedModel,
                              public std::enable_shared_from_this<MLXCleanupModel> {
public:
    //! The cleanup model's repository.
    static inline const std::string defaultModelID = "mlx-community/Qwen3-1.7B-4bit";

    //! `modelID` is the repository on the hub ("owner/name"); everything of this model lives
    //! below `directory`, the hub client's download base; `timeout` is the budget `clean`
    //! puts into its request; `hub` says where the hub is; `sleeper` measures every budget
    //! (tests pass a manual clock's).
    MLXCleanupModel(std::string modelID, std::filesystem::path directory, Duration timeout,
                    HubClient::Options hub = {}, asio::any_io_executor base = backgroundExecutor(),
                    Sleeper sleeper = realSleeper());

    CleanupProvider provider() const override { return CleanupProvider::local; }

    //! The repository folder: `directory`/models/<owner>/<name>.
    std::filesystem::path repositoryFolder() const;
    //! The empty ".installed" file written into the repository folder after a complete download.
    std::filesystem::path markerURL() const;
    //! The marker exists and the repository folder is complete.
    bool isInstalled() const;
    //! "config.json" and "tokenizer.json" are present, and every weight file: those the
    //! "model.safetensors.index.json" names, or without an index at least one "*.safetensors".
    static bool isComplete(const std::filesystem::path& folder);

    asio::awaitable<bool> isDownloaded() override;
    //! Fetches "*.safetensors" and "*.json" at "main", then checks completeness: complete
    //! writes the marker and clears an earlier load failure; incomplete throws the
    //! no-such-file error and writes nothing. Hub errors pass unchanged.
    asio::awaitable<void> download(Progress progress) override;
    //! Cancels and forgets a running load, then deletes `directory` with everything in it.
    asio::awaitable<void> remove() override;
    //! Loads ahead of use; throws what `load()` throws.
    asio::awaitable<void> prepare();
    //! Forgets the load (a generation holding the model finishes with it; a load in flight
    //! goes on and its result is dropped) and clears MLX's buffer cache.
    asio::awaitable<void> unload() override;

    //! The cleaned text; `CleanupError::badResponse` when the cleanup was cut at its limit.
    asio::awaitable<std::string> clean(std::string text) override;
    //! `generateWithStatus` without the flag.
    asio::awaitable<std::string> generate(GenerationRequest request) override;
    //! `run` within the request's timeout (loading included): `TimedOut` becomes
    //! `CleanupError::timedOut`; the load keeps going for the next request.
    asio::awaitable<GenerationResult> generateWithStatus(GenerationRequest request);
    //! One generation without a time limit: the system and user messages (the user's text
    //! followed by " /no_think"), at most `maxTokens` new tokens, greedy at temperature 0 and
    //! else nucleus sampling with top-p 0.8; the first thinking block removed. Throws
    //! `unavailable` (not installed, or the load failed), `badResponse` (nothing left), or
    //! the cancellation error.
    asio::awaitable<GenerationResult> run(GenerationRequest request);
    //! The loaded model, loading it once for all concurrent callers. Throws `unavailable`
    //! at once when not installed or after a failed load, until a download completes.
    asio::awaitable<std::shared_ptr<const ModelContainer>> load();

    //! Loads started so far (for diagnostics and tests).
    int loadsStarted() const { return loadsStarted_.load(); }

    const std::string& modelID() const { return modelID_; }
    const std::filesystem::path& directory() const { return directory_; }
    Duration timeout() const { return timeout_; }
    //! The thread all of this instance's MLX work runs on.
    const std::shared_ptr<MlxWorker>& worker() const { return worker_; }

private:
    using LoadResult = SharedResult<std::shared_ptr<const ModelContainer>>;
    struct Loading {
        std::shared_ptr<LoadResult> result;
        TaskHandle task;
    };

    //! On the strand: the running load, or a new one; throws `unavailable` when none may start.
    std::shared_ptr<LoadResult> currentLoad();
    //! On the strand: forgets `result` as the load and marks the model failed, if it still is the load.
    void loadDidFail(const std::shared_ptr<LoadResult>& result);

    const std::string modelID_;
    const std::filesystem::path directory_;
    const HubClient hub_;
    const Duration timeout_;
    const Sleeper sleeper_;
    const std::shared_ptr<MlxWorker> worker_;
    std::optional<Loading> loading_;
    bool loadFailed_ = false;
    std::atomic<int> loadsStarted_ { 0 };
};

} // namespace corvane
