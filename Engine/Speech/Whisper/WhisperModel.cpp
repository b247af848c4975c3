/*
 * Installs, loads, shares and drops one Whisper recogniser. `download` fetches the files, proves
 * them with a trial load and leaves a marker, without which `load` refuses to start. Callers of
 * `load` meet in `loadOnStrand`, where the first one spawns the load and all of them wait on the
 * same task. `kit_`, `loading_` and `generation_` are changed only on the strand, while heavy work
 * goes to `worker_` and its result comes back through an awaited call. `forget` is how both
 * `unload` and `remove` detach the current recogniser and any load still running.
 */
#include "Engine/Speech/Whisper/WhisperModel.h"

#include "Base/Whitespace.h"

#include "Base/Error.h"
#include "Base/Task.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/Speech/Whisper/WhisperLoadError.h"
#include "Engine/Speech/Whisper/WhisperRecognizer.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <fstream>

namespace corvane {

namespace fs = std::filesystem;
using Recognizer = std::shared_ptr<const WhisperRecognizer>;

//! The one load in flight: waiters sleep on `done` until the loader cancels it.
struct WhisperModel::LoadTask {
    // The expiry is the furthest time there is, so the timer serves as a signal: waiters wake when
    // it is cancelled, not when it runs out.
    explicit LoadTask(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    // Set before `done` is cancelled; a waiter that wakes and finds it false was itself cancelled.
    bool finished = false;
    // Null after a load that succeeded; otherwise rethrown to each waiter.
    std::exception_ptr error;
    // Read and written on the strand only; `stop` carries the same news to the other thread.
    bool cancelled = false;
    //! Raised with `cancelled`, for the loader on the MLX thread.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// Throws for an unknown variant, so `download` fails before it fetches anything.
std::string repositoryOf(const std::string& variant)
{
    auto repo = WhisperVariants::repository(variant);
    if (!repo) {
        throw WhisperLoadError("There is no Whisper model named " + variant + ".");
    }
    return *repo;
}

} // namespace

WhisperModel::WhisperModel(fs::path directory, std::string variant, HubClient::Options hub)
    : directory_(std::move(directory)), variant_(std::move(variant)), hubOptions_(std::move(hub)),
      worker_(std::make_shared<MlxWorker>())
{
}

WhisperModel::~WhisperModel() = default;

const std::vector<std::string>& WhisperModel::languages()
{
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> list {
            "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
            "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
            "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
            "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
            "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
            "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"
        };
        std::sort(list.begin(), list.end());
        return list;
    }();
    return codes;
}

// An unknown variant is used as the repository name itself, so asking for the path does not throw.
fs::path WhisperModel::folder() const
{
    auto repo = WhisperVariants::repository(variant_);
    return HubClient(directory_).localFolder(repo.value_or(variant_));
}

fs::path WhisperModel::markerPath() const
{
    // For a variant "small" this is ".install-small", inside `directory_`, so `remove` deletes it
    // along with the files.
    return directory_ / (".install-" + variant_);
}

bool WhisperModel::isInstalled() const
{
    // The marker alone is not enough: with the files it vouches for gone, the model would
    // read as ready and then fail to load.
    std::error_code error;
    // The error_code overloads turn a file system error into "not installed" instead of an
    // exception.
    if (!fs::exists(markerPath(), error)) {
        return false;
    }
    const auto files = folder();
    for (const char* name : { "config.json", "model.safetensors", "vocab.json", "added_tokens.json" }) {
        if (!fs::is_regular_file(files / name, error)) {
            return false;
        }
    }
    return true;
}

asio::awaitable<bool> WhisperModel::isDownloaded()
{
    std::function<asio::awaitable<bool>()> body = [this]() -> asio::awaitable<bool> {
        co_return isInstalled();
    };
    auto operation = isolated<bool>(body);
    co_return co_await std::move(operation);
}

// Touches none of the strand's state: it uses constant members, and the model loaded for the check
// does not become `kit_`, so the next `load` reads the files again. A failure in either await
// leaves before the marker is written.
asio::awaitable<void> WhisperModel::download(Progress progress)
{
    if (progress) {
        progress(0.0);
    }
    const auto repo = repositoryOf(variant_);
    HubClient hub(directory_, hubOptions_);
    // Every call is made apart from its co_await so that no argument temporary lives across
    // the suspension (GCC 12 destroys such temporaries twice when an error unwinds).
    std::function<void(const HubProgress&)> forward = [progress](const HubProgress& p) {
        if (progress) {
            progress(p.fraction());
        }
    };
    std::vector<std::string> files = WhisperVariants::files();
    std::string revision = "main";
    fs::path local;
    auto downloading = hub.download(repo, revision, files, forward);
    local = co_await std::move(downloading);
    // The download counts only once the model loads from disk; that instance is dropped.
    std::function<bool(const std::atomic<bool>&)> verify = [local](const std::atomic<bool>&) {
        WhisperRecognizer::load(local);
        return true;
    };
    // Goes through the worker so that the trial load takes its turn with transcriptions instead of
    // running beside them.
    auto verifying = worker_->run<bool>(verify);
    co_await std::move(verifying);
    // Opening the stream creates the file; its existence is the whole message, so nothing is
    // written into it.
    std::ofstream marker(markerPath(), std::ios::trunc);
    if (!marker) {
        throw WhisperLoadError("The Whisper model's marker cannot be written.");
    }
}

// Must run on the strand. Waiters on a load in flight hold their own pointer to its task, so
// dropping `loading_` here does not strand them.
void WhisperModel::forget()
{
    // A load started at generation 3 finds 4 when it ends and does not store its recogniser.
    ++generation_;
    loading_.reset();
    kit_.reset();
    // Behind a transcription still running, which holds the recogniser until it ends.
    worker_->post([] { kernels::releaseCachedMemory(); });
}

asio::awaitable<void> WhisperModel::remove()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        if (loading_) {
            // Both flags must be raised before `forget`, which lets go of the task.
            loading_->cancelled = true;
            loading_->stop->store(true);
        }
        forget();
        std::error_code error;
        if (fs::exists(directory_, error)) {
            // The throwing overload: a folder that cannot be deleted is reported to the caller,
            // though the model is already forgotten by then.
            fs::remove_all(directory_);
        }
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> WhisperModel::unload()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        // Unlike `remove`, this raises no stop flag: a load in flight runs to its end and its
        // result is dropped by the generation check.
        forget();
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> WhisperModel::prepare()
{
    try {
        co_await load();
    } catch (const std::exception&) {
        // Loading ahead is best effort; the next use reports the error.
    }
}

asio::awaitable<Recognizer> WhisperModel::load()
{
    std::function<asio::awaitable<Recognizer>()> body = [this]() { return loadOnStrand(); };
    auto operation = isolated<Recognizer>(body);
    co_return co_await std::move(operation);
}

// Must run on the strand. The loop looks at the state afresh after every wait, since an unload may
// have come in between: a waiter whose load succeeded but was forgotten finds neither `kit_` nor
// `loading_` and starts a new load.
asio::awaitable<Recognizer> WhisperModel::loadOnStrand()
{
    for (;;) {
        if (kit_) {
            co_return kit_;
        }
        // The local copy keeps the task alive when `forget` clears `loading_` during the wait.
        if (auto task = loading_) {
            while (!task->finished) {
                std::error_code ignored;
                // Cancelling the timer ends the wait with an error code; redirecting it keeps the
                // normal wake-up from arriving as an exception. Nothing else runs on the strand
                // between the test of `finished` and this wait, so the wake-up cannot be missed.
                co_await task->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                if (!task->finished) {
                    throw Cancelled(); // this caller was cancelled, not the load
                }
            }
            if (task->error) {
                // The first waiter to get here clears the failed task so that a later call can
                // retry. The comparison protects a newer load that may have taken its place.
                if (loading_ == task) {
                    loading_.reset();
                }
                std::rethrow_exception(task->error);
            }
            continue;
        }
        // Checked only when there is nothing loaded or loading, so a recogniser in memory is
        // handed out without touching the disk.
        if (!isInstalled()) {
            throw ModelNotReady(ModelID::whisper);
        }
        auto task = std::make_shared<LoadTask>(executor());
        // Published before the coroutine is spawned and with no suspension in between, so a second
        // caller finds this task and starts no other. The caller then goes round the loop and
        // waits like the rest; if it is cancelled, the load goes on for the others.
        loading_ = task;
        const auto generation = generation_;
        const auto modelFolder = folder();
        // Keeps the model alive until the detached load ends; it throws if no shared_ptr owns the
        // model.
        auto self = shared_from_this();
        asio::co_spawn(
            executor(),
            [self, task, generation, modelFolder]() -> asio::awaitable<void> {
                // The flag is raised by remove(); the loader then stops between tensors.
                auto cancelled = task->stop;
                try {
                    std::function<Recognizer(const std::atomic<bool>&)> work =
                        [modelFolder, cancelled](const std::atomic<bool>&) {
                            auto loaded =
                                WhisperRecognizer::load(modelFolder, [cancelled] { return cancelled->load(); });
                            kernels::releaseCachedMemory(); // the weights as read, before packing
                            return loaded;
                        };
                    Recognizer recognizer;
                    auto loading = self->worker_->run<Recognizer>(work);
                    recognizer = co_await std::move(loading);
                    // A load can finish before it notices the stop flag; its result must still not
                    // be handed out after a `remove`.
                    if (task->cancelled) {
                        throw Cancelled();
                    }
                    if (self->generation_ == generation) {
                        self->kit_ = recognizer;
                    }
                } catch (...) {
                    // The coroutine is detached, so an exception leaving it would reach no waiter;
                    // it is kept for them instead.
                    task->error = std::current_exception();
                }
                // The order matters: `kit_` or `error` first, then `finished`, then the wake-up,
                // so that waiters see the outcome complete.
                task->finished = true;
                task->done.cancel();
            },
            asio::detached);
    }
}

asio::awaitable<std::string> WhisperModel::transcribe(std::vector<float> samples, std::optional<Language> language)
{
    auto recognizer = co_await load();
    WhisperDecodingOptions options;
    options.language = language ? std::optional<std::string>(language->code) : std::nullopt;
    options.detectLanguage = !language.has_value();
    // std::function copies what it captures; behind a shared pointer the audio is not copied with
    // it.
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    std::function<std::string(const std::atomic<bool>&)> work = [recognizer, shared,
                                                                  options](const std::atomic<bool>& cancel) {
        // The captured `recognizer` keeps the weights alive if an unload comes while this is
        // queued or running.
        auto result = recognizer->transcribe(*shared, options, [&cancel] { return cancel.load(); });
        return result.text;
    };
    std::string text;
    auto working = worker_->run<std::string>(work);
    text = co_await std::move(working);
    co_return trimWhitespace(text);
}

} // namespace corvane
