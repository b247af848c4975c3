#include "Engine/Speech/Parakeet/ParakeetModel.h"

#include "Base/Error.h"
#include "Base/SharedResult.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>

namespace corvane {

namespace fs = std::filesystem;
using Recognizer = std::shared_ptr<const ParakeetRecognizer>;

//! The one load in flight or finished.
struct ParakeetModel::LoadTask {
    std::shared_ptr<SharedResult<Recognizer>> result = SharedResult<Recognizer>::make();
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

namespace {

bool isWholeJSON(const fs::path& file)
{
    std::ifstream in(file);
    return in && nlohmann::json::parse(in, nullptr, false).is_object();
}

//! A safetensors file is whole when it is exactly as long as its header's last tensor ends.
bool isWholeSafetensors(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::uint64_t headerSize = 0;
    if (!in.read(reinterpret_cast<char*>(&headerSize), 8) || headerSize == 0 || headerSize > (100u << 20)) {
        return false;
    }
    std::string header(headerSize, '\0');
    if (!in.read(header.data(), std::streamsize(headerSize))) {
        return false;
    }
    const auto json = nlohmann::json::parse(header, nullptr, false);
    if (!json.is_object()) {
        return false;
    }
    std::uint64_t end = 0;
    for (const auto& [name, entry] : json.items()) {
        if (name == "__metadata__") {
            continue;
        }
        const auto offsets = entry.value("data_offsets", nlohmann::json::array());
        if (!offsets.is_array() || offsets.size() != 2 || !offsets[1].is_number_unsigned()) {
            return false;
        }
        end = std::max(end, offsets[1].get<std::uint64_t>());
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return !error && size == 8 + headerSize + end;
}

//! Drops `held` (a load, a recogniser) on the model's MLX thread, behind the work queued
//! there, so that the weights are freed where they are used; with `clearCache`, MLX's
//! cached buffers are given back too (kept otherwise, for the next transcription).
template <class T>
void releaseOnWorker(MlxWorker& worker, std::shared_ptr<T> held, bool clearCache = true)
{
    worker.post([held = std::move(held), clearCache]() mutable {
        held.reset();
        if (clearCache) {
            kernels::releaseCachedMemory();
        }
    });
}

} // namespace

ParakeetModel::ParakeetModel(fs::path directory, HubClient::Options hub)
    : directory_(std::move(directory))
    , hubOptions_(std::move(hub))
    , worker_(std::make_shared<MlxWorker>())
    , loads_(std::make_shared<std::atomic<int>>(0))
{
}

ParakeetModel::~ParakeetModel() = default;

fs::path ParakeetModel::folder() const
{
    return HubClient(directory_).localFolder(repository);
}

bool ParakeetModel::isComplete(const fs::path& folder)
{
    for (const auto& name : ParakeetRecognizer::files()) {
        const auto file = folder / name;
        std::error_code error;
        if (!fs::is_regular_file(file, error)) {
            return false;
        }
        const bool whole = name.ends_with(".json") ? isWholeJSON(file) : isWholeSafetensors(file);
        if (!whole) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ParakeetModel::hint(const std::optional<Language>& language)
{
    if (!language) {
        return std::nullopt;
    }
    const auto& codes = ParakeetRecognizer::hintLanguages();
    if (std::find(codes.begin(), codes.end(), language->code) == codes.end()) {
        return std::nullopt;
    }
    return language->code;
}

int ParakeetModel::loadsCompleted() const
{
    return loads_->load();
}

asio::awaitable<bool> ParakeetModel::isDownloaded()
{
    std::function<asio::awaitable<bool>()> body = [this]() -> asio::awaitable<bool> { co_return isComplete(folder()); };
    auto operation = isolated<bool>(body);
    co_return co_await std::move(operation);
}

asio::awaitable<void> ParakeetModel::download(Progress progress)
{
    if (progress) {
        progress(0.0);
    }
    // Fractions come from the hub's thread; only a new largest one is passed on, outside
    // the lock.
    struct Forwarder {
        std::mutex lock;
        double largest = 0;
    };
    auto forwarder = std::make_shared<Forwarder>();
    std::function<void(const HubProgress&)> forward = [progress, forwarder](const HubProgress& report) {
        const double fraction = report.fraction();
        {
            std::lock_guard guard(forwarder->lock);
            if (!(fraction > forwarder->largest)) {
                return;
            }
            forwarder->largest = fraction;
        }
        if (progress) {
            progress(fraction);
        }
    };
    HubClient hub(directory_, hubOptions_);
    // Each call is made apart from its co_await so that no argument temporary lives across
    // the suspension (GCC 12 destroys such temporaries twice when an error unwinds).
    std::vector<std::string> files = ParakeetRecognizer::files();
    std::string repo = repository;
    std::string revision = "main";
    auto downloading = hub.download(repo, revision, files, forward);
    co_await std::move(downloading);
}

asio::awaitable<void> ParakeetModel::remove()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        if (loading_) {
            loading_->cancelled->store(true);
            releaseOnWorker(*worker_, std::move(loading_));
        }
        std::error_code error;
        if (fs::exists(directory_, error)) {
            fs::remove_all(directory_); // throws the file system's error
        }
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> ParakeetModel::unload()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        releaseOnWorker(*worker_, std::move(loading_));
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> ParakeetModel::prepare()
{
    try {
        co_await load();
    } catch (const std::exception&) {
        // Loading ahead is best effort; the next use reports the error.
    }
}

asio::awaitable<Recognizer> ParakeetModel::load()
{
    std::function<asio::awaitable<Recognizer>()> body = [this]() { return loadOnStrand(); };
    auto operation = isolated<Recognizer>(body);
    co_return co_await std::move(operation);
}

asio::awaitable<Recognizer> ParakeetModel::loadOnStrand()
{
    auto task = loading_;
    if (!task) {
        const auto modelFolder = folder();
        if (!isComplete(modelFolder)) {
            throw ModelNotReady(ModelID::parakeetV3);
        }
        task = std::make_shared<LoadTask>();
        loading_ = task;
        worker_->post([result = task->result, cancelled = task->cancelled, modelFolder, loads = loads_] {
            try {
                if (cancelled->load()) {
                    throw Cancelled();
                }
                auto recognizer = ParakeetRecognizer::load(modelFolder);
                if (cancelled->load()) {
                    throw Cancelled(); // removed while loading: the instance is dropped
                }
                ++*loads;
                result->succeed(std::move(recognizer));
            } catch (...) {
                result->fail(std::current_exception());
            }
        });
    }
    std::exception_ptr failure;
    Recognizer recognizer;
    try {
        auto waiting = task->result->wait();
        recognizer = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed load is forgotten so that the next call starts anew, unless a newer
        // load already took its place (or this caller alone was cancelled).
        if (loading_ == task && task->result->isDone()) {
            loading_.reset();
        }
        std::rethrow_exception(failure);
    }
    co_return recognizer;
}

asio::awaitable<ParakeetResult> ParakeetModel::recognize(std::vector<float> samples, std::optional<Language> language)
{
    // Every call is made apart from its co_await so that no argument temporary lives across
    // the suspension (GCC 12 destroys such temporaries twice when an error unwinds).
    Recognizer recognizer;
    auto loading = load();
    recognizer = co_await std::move(loading);
    auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
    const auto languageHint = hint(language);
    std::function<ParakeetResult(const std::atomic<bool>&)> job = [recognizer, shared,
                                                                   languageHint](const std::atomic<bool>& stop) {
        return recognizer->recognize(*shared, languageHint, [&stop] { return stop.load(); });
    };
    ParakeetResult result;
    auto running = worker_->run<ParakeetResult>(job);
    result = co_await std::move(running);
    releaseOnWorker(*worker_, std::move(recognizer), false);
    co_return result;
}

asio::awaitable<std::string> ParakeetModel::transcribe(std::vector<float> samples, std::optional<Language> language)
{
    ParakeetResult result;
    auto recognizing = recognize(std::move(samples), std::move(language));
    result = co_await std::move(recognizing);
    co_return result.text;
}

asio::awaitable<std::vector<TimedText>> ParakeetModel::transcribeTimed(std::vector<float> samples,
                                                                       std::optional<Language> language)
{
    const double end = double(std::uint64_t(samples.size())) / 16000.0;
    ParakeetResult result;
    auto recognizing = recognize(std::move(samples), std::move(language));
    result = co_await std::move(recognizing);
    std::vector<TimedText> pieces;
    for (const auto& word : ParakeetVocabulary::words(result.tokens)) {
        pieces.push_back({ word.start, word.end, word.text });
    }
    if (pieces.empty()) {
        pieces.push_back({ 0.0, end, std::move(result.text) });
    }
    co_return pieces;
}

} // namespace corvane
