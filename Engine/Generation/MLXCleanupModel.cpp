/*
 * Runs text generation on the device: installs the model files, loads them once and generates on
 * the MLX worker. download() fetches and marks the files, load() shares one ModelContainer between
 * callers through loading_, and run() generates with it. generate() and clean() both go through
 * generateWithStatus(), which puts loading and generating under one time budget. loading_ and
 * loadFailed_ are touched inside isolated(), while the long waits for a download, a load or a
 * generation happen outside it.
 */
#include "Engine/Generation/MLXCleanupModel.h"

#include "Base/Log.h"
#include "Base/WithTimeout.h"
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/CleanupPrompt.h"
#include "Engine/LLM/QwenTokenizerLoader.h"
#include "Engine/Generation/ThinkingStripper.h"
#include "Engine/Hub/InstallMarker.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/LLM/ModelContainer.h"

#include <asio/this_coro.hpp>
#include <mlx/memory.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <fstream>
#include <system_error>

namespace corvane {

namespace {

namespace fs = std::filesystem;

const Logger logger(LogCategory::app);

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

//! Without an index: some entry of the folder is a "*.safetensors" file.
bool holdsSafetensors(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return false; // a folder that cannot be listed counts as empty
    }
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        // ".safetensors" is 12 characters long, so a file named by the bare extension does not
        // count.
        if (name.size() > 12 && name.ends_with(".safetensors")) {
            return true;
        }
    }
    return false;
}

//! With an index: a "weight_map" object of strings whose every file is present.
bool indexIsSatisfied(const fs::path& folder, std::ifstream& index)
{
    // With exceptions off, a malformed index parses to a discarded value, which is no object, and
    // the model counts as incomplete.
    const auto json = nlohmann::json::parse(index, nullptr, false);
    if (!json.is_object() || !json.contains("weight_map") || !json["weight_map"].is_object()) {
        return false;
    }
    for (const auto& [tensor, file] : json["weight_map"].items()) {
        if (!file.is_string()) {
            return false;
        }
        const fs::path name = file.get<std::string>();
        // A name that leaves the folder cannot be one of its weight files.
        if (name.empty() || name.is_absolute() || name.lexically_normal().string().starts_with("..")
            || !fileExists(folder / name)) {
            return false;
        }
    }
    return true;
}

} // namespace

// hub_ is built from the member directory_, as the parameter has been moved from by then;
// directory_ must therefore be declared before hub_.
MLXCleanupModel::MLXCleanupModel(std::string modelID, fs::path directory, Duration timeout, HubClient::Options hub,
                                 asio::any_io_executor base, Sleeper sleeper)
    : Actor(std::move(base)), modelID_(std::move(modelID)), directory_(std::move(directory)),
      hub_(directory_, std::move(hub)),
      timeout_(timeout), sleeper_(std::move(sleeper)), worker_(std::make_shared<MlxWorker>())
{
}

fs::path MLXCleanupModel::repositoryFolder() const { return hub_.localFolder(modelID_); }

fs::path MLXCleanupModel::markerURL() const { return InstallMarker::path(repositoryFolder()); }

// Needs both: the marker is written last, so an interrupted download lacks it, and the file check
// notices weights deleted afterwards.
bool MLXCleanupModel::isInstalled() const { return fileExists(markerURL()) && isComplete(repositoryFolder()); }

bool MLXCleanupModel::isComplete(const fs::path& folder)
{
    if (!fileExists(folder / "config.json") || !fileExists(folder / "tokenizer.json")) {
        return false;
    }
    std::ifstream index(folder / "model.safetensors.index.json");
    // No index means the weights are not listed anywhere, so one weight file is enough.
    if (!index) {
        return holdsSafetensors(folder);
    }
    return indexIsSatisfied(folder, index);
}

asio::awaitable<bool> MLXCleanupModel::isDownloaded()
{
    auto self = shared_from_this();
    std::function<asio::awaitable<bool>()> body = [self]() -> asio::awaitable<bool> { co_return self->isInstalled(); };
    co_return co_await isolated<bool>(std::move(body));
}

asio::awaitable<void> MLXCleanupModel::download(Progress progress)
{
    auto self = shared_from_this();
    std::vector<std::string> patterns { std::string("*.safetensors"), std::string("*.json") };
    // The caller may pass an empty progress callback.
    std::function<void(const HubProgress&)> report = [progress](const HubProgress& p) {
        if (progress) {
            progress(p.fraction());
        }
    };
    std::string repo = modelID_;
    std::string revision = "main";
    const auto folder = co_await hub_.download(std::move(repo), std::move(revision), std::move(patterns),
                                               std::move(report));
    std::function<asio::awaitable<void>()> finish = [self, folder]() -> asio::awaitable<void> {
        // The marker must come after this check, or a partial download would be taken for an
        // installed model.
        if (!isComplete(folder)) {
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        // Without this reset, currentLoad() would go on refusing after a fresh download repaired
        // the files.
        self->loadFailed_ = false;
        InstallMarker::write(folder);
        co_return;
    };
    co_await isolated<void>(std::move(finish));
}

asio::awaitable<void> MLXCleanupModel::remove()
{
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self]() -> asio::awaitable<void> {
        // The load is cancelled and forgotten before its files go. As loading_ is then empty,
        // waiters of that load do not set loadFailed_ when it ends.
        if (self->loading_) {
            self->loading_->task.cancel();
            self->loading_.reset();
        }
        if (fileExists(self->directory_)) {
            fs::remove_all(self->directory_); // throws the file-system error of the deletion
        }
        co_return;
    };
    co_await isolated<void>(std::move(body));
}

// Loads ahead of the first request; the container is dropped here, but loading_ keeps it for later
// callers.
asio::awaitable<void> MLXCleanupModel::prepare()
{
    co_await load();
}

asio::awaitable<void> MLXCleanupModel::unload()
{
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self]() -> asio::awaitable<void> {
        // Unlike remove(), this does not cancel a load in progress. A generation already running
        // holds its own container pointer and can finish.
        self->loading_.reset();
        co_return;
    };
    co_await isolated<void>(std::move(body));
    // The container itself is released on the MLX thread when its last user lets go, which
    // releases the cache again; this gives back what earlier generations left behind.
    worker_->post([] { kernels::releaseCachedMemory(); });
}

// Returns the load in progress or the finished one, or starts a new one. It must run inside
// isolated(): it never suspends between testing and setting loading_, so two callers at once share
// one load. After a failed load it throws until download() clears the flag.
std::shared_ptr<MLXCleanupModel::LoadResult> MLXCleanupModel::currentLoad()
{
    if (loading_) {
        return loading_->result;
    }
    if (loadFailed_ || !isInstalled()) {
        throw CleanupError::unavailable();
    }
    auto result = LoadResult::make();
    ++loadsStarted_;
    // An independent task: a caller that stops waiting (time-out, cancellation) leaves it running;
    // remove() cancels it, and the loader then stops between blocks of weights.
    auto task = spawnTask(backgroundExecutor(), [result, folder = repositoryFolder(), hub = hub_,
                                                 worker = worker_, id = modelID_]() -> asio::awaitable<void> {
        // The task captures what it needs by value and not the model object, so it does not keep
        // that object alive.
        std::function<std::shared_ptr<const ModelContainer>(const std::atomic<bool>&)> job =
            [folder, hub, worker](const std::atomic<bool>& stop) {
                return ModelContainer::load(folder, QwenTokenizerLoader { hub }, worker, [&stop] { return stop.load(); });
            };
        try {
            auto container = co_await worker->run(std::move(job));
            result->succeed(std::move(container));
        } catch (...) {
            const auto error = std::current_exception();
            // Cancellation is expected and not logged, yet it is still passed to the waiters, who
            // would otherwise wait for ever.
            if (!isCancellation(error)) {
                logger.error("Loading the local model %s failed: %s", id.c_str(), describe(error).c_str());
            }
            result->fail(error);
        }
    });
    loading_ = Loading { result, task };
    return result;
}

void MLXCleanupModel::loadDidFail(const std::shared_ptr<LoadResult>& result)
{
    // The comparison protects a newer load. If remove() dropped load A and load B has begun since,
    // a late waiter of A finds B here and changes nothing. When several callers waited for one
    // load, the first to arrive does the work.
    if (loading_ && loading_->result == result) {
        loading_.reset();
        loadFailed_ = true;
    }
}

asio::awaitable<std::shared_ptr<const ModelContainer>> MLXCleanupModel::load()
{
    auto self = shared_from_this();
    std::function<asio::awaitable<std::shared_ptr<LoadResult>>()> start =
        [self]() -> asio::awaitable<std::shared_ptr<LoadResult>> { co_return self->currentLoad(); };
    auto result = co_await isolated<std::shared_ptr<LoadResult>>(std::move(start));
    std::shared_ptr<const ModelContainer> container;
    // Kept for later because co_await is not allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        container = co_await result->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return container;
    }
    // The caller's own cancellation is not a failed load; pass it on untouched.
    auto state = co_await asio::this_coro::cancellation_state;
    // Were this skipped, one cancelled caller would mark a healthy load as failed for everyone.
    if (state.cancelled() != asio::cancellation_type::none) {
        std::rethrow_exception(failure);
    }
    std::function<asio::awaitable<void>()> forget = [self, result]() -> asio::awaitable<void> {
        self->loadDidFail(result);
        co_return;
    };
    // The caller sees `unavailable`; the underlying error went to the log when the load failed.
    co_await isolated<void>(std::move(forget));
    throw CleanupError::unavailable();
}

asio::awaitable<GenerationResult> MLXCleanupModel::run(GenerationRequest request)
{
    auto container = co_await load();
    GenerationParameters parameters;
    // Narrowed to int without wrapping: 3,000,000,000 becomes INT_MAX and a negative limit 0.
    parameters.maxTokens = int(std::clamp<std::int64_t>(request.maxTokens, 0, INT_MAX));
    parameters.sampling = { request.temperature, request.temperature > 0 ? 0.8f : 1.0f };
    std::vector<QwenTokenizer::Message> chat {
        { { "role", "system" }, { "content", request.system } },
        { { "role", "user" }, { "content", request.prompt + " /no_think" } },
    };
    // Capturing the container keeps the weights alive until the job is done, even if unload() runs
    // meanwhile.
    std::function<ChatOutput(const std::atomic<bool>&)> job = [container, chat = std::move(chat),
                                                               parameters](const std::atomic<bool>& stop) {
        auto out = generateChat(*container, chat, parameters, stop);
        // Thrown so that the partial text of a stopped generation is not returned as an answer.
        if (out.info.reason == StopReason::cancelled) {
            throw Cancelled();
        }
        return out;
    };
    const auto output = co_await worker_->run(std::move(job));
    // Reaching the token limit is recorded, not thrown, because callers differ: generate() accepts
    // shortened text, clean() does not.
    GenerationResult result { ThinkingStripper::strip(output.text), output.info.reason == StopReason::length };
    if (result.text.empty()) {
        throw CleanupError::badResponse();
    }
    co_return result;
}

asio::awaitable<GenerationResult> MLXCleanupModel::generateWithStatus(GenerationRequest request)
{
    auto self = shared_from_this();
    const auto budget = request.timeout;
    bool timedOut = false;
    GenerationResult result;
    try {
        std::function<asio::awaitable<GenerationResult>()> operation = [self, request]() { return self->run(request); };
        // The budget covers the wait for the model too. If it runs out during loading, the load
        // carries on, and a later request can use it.
        result = co_await withTimeout<GenerationResult>(budget, self->sleeper_, std::move(operation));
    } catch (const TimedOut&) {
        timedOut = true;
    }
    if (timedOut) {
        throw CleanupError::timedOut();
    }
    co_return result;
}

asio::awaitable<std::string> MLXCleanupModel::generate(GenerationRequest request)
{
    auto result = co_await generateWithStatus(std::move(request));
    co_return result.text;
}

asio::awaitable<std::string> MLXCleanupModel::clean(std::string text)
{
    auto request = CleanupPrompt::request(std::move(text), timeout_);
    auto result = co_await generateWithStatus(std::move(request));
    // A dictation cut off at the limit would silently lose its last words, so it is rejected.
    if (result.hitTokenLimit) {
        throw CleanupError::badResponse();
    }
    co_return result.text;
}

} // namespace corvane
