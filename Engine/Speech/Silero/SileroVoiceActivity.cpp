/*
 * Manages the voice-activity model's files and its loaded network, and answers speech queries with
 * it. Every query first checks its samples, then obtains the network through one shared load, and
 * then turns the network's probabilities into ranges or a stream edge. The network, the load in
 * flight and a generation counter are changed together: dropping the network raises the counter,
 * so a load begun earlier cannot bring it back. Queries hold their own shared pointer to the
 * network, so those already running finish undisturbed by an unload or removal.
 */
#include "Engine/Speech/Silero/SileroVoiceActivity.h"

#include "Base/Error.h"
#include "Base/Executors.h"
#include "Base/OffThread.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Silero/SileroLoadError.h"
#include "Engine/Speech/Silero/SileroNetwork.h"
#include "Engine/Speech/Silero/SpeechSegmentation.h"
#include "Engine/Speech/VoiceActivityError.h"

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include <cmath>
#include <fstream>
#include <string>

namespace corvane {

namespace fs = std::filesystem;
using Network = std::shared_ptr<const SileroNetwork>;

//! The one load in flight: waiters sleep on `done` until the loader cancels it.
struct SileroVoiceActivity::LoadTask {
    // The timer never expires by itself; cancelling it is the signal that wakes all waiters at
    // once.
    explicit LoadTask(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    bool finished = false;
    std::exception_ptr error;
    // Set by `remove`, so that waiters get a cancellation instead of starting another load.
    bool cancelled = false;
};

namespace {

// A single NaN would pass through the ReLUs into the LSTM state and from there into every later
// window, so samples are checked before the network sees them.
void requireFinite(const std::vector<float>& samples)
{
    for (const float sample : samples) {
        if (!std::isfinite(sample)) {
            throw VoiceActivityError("The audio holds a sample that is not a finite number, so its speech cannot be found.");
        }
    }
}

} // namespace

SileroVoiceActivity::SileroVoiceActivity(fs::path directory, HubClientOptions hub)
    : directory_(std::move(directory)), hub_(std::move(hub))
{
}

SileroVoiceActivity::~SileroVoiceActivity() = default;

fs::path SileroVoiceActivity::modelFile() const
{
    return HubClient(directory_, hub_).localFolder(repository) / modelFileName;
}

bool SileroVoiceActivity::isInstalled() const
{
    // The error-code overloads turn a file system error into "not installed" instead of an
    // exception.
    std::error_code error;
    return fs::exists(directory_ / markerName, error) && fs::is_regular_file(modelFile(), error);
}

asio::awaitable<bool> SileroVoiceActivity::isDownloaded()
{
    std::function<asio::awaitable<bool>()> body = [this]() -> asio::awaitable<bool> { co_return isInstalled(); };
    auto operation = isolated<bool>(body);
    co_return co_await std::move(operation);
}

// The order matters: fetch, load as a test, then write the marker. If fetching or loading throws,
// this call writes no marker, and without one the model does not count as installed.
asio::awaitable<void> SileroVoiceActivity::download(Progress progress)
{
    if (progress) {
        progress(0.0);
    }
    HubClient hub(directory_, hub_);
    // Every call is made apart from its co_await so that no argument temporary lives across
    // the suspension (GCC 12 destroys such temporaries twice when an error unwinds).
    std::function<void(const HubProgress&)> forward = [progress](const HubProgress& p) {
        if (progress) {
            progress(p.fraction());
        }
    };
    std::vector<std::string> files { modelFileName };
    std::string repo = repository;
    std::string revision = "main";
    fs::path local;
    auto downloading = hub.download(repo, revision, files, forward);
    local = co_await std::move(downloading);
    // The download counts only once the file loads; that network is dropped.
    const auto file = local / modelFileName;
    std::function<bool(const std::atomic<bool>&)> verify = [file](const std::atomic<bool>&) {
        SileroNetwork::load(file);
        return true;
    };
    // Parsing the model runs on the background executor, so the coroutine only waits for it.
    auto verifying = runOffThread<bool>(verify, backgroundExecutor());
    co_await std::move(verifying);
    // Opening the file is enough to create it; the marker's presence counts, not its content.
    std::ofstream marker(directory_ / markerName, std::ios::trunc);
    if (!marker) {
        throw SileroLoadError("The voice-activity model's marker cannot be written in " + directory_.string() + ".");
    }
}

// Leaves a running load to finish on its own. Waiters keep their own pointer to its task and are
// still woken, while the raised generation makes the load drop its network. The next caller finds
// neither network nor task and starts afresh.
void SileroVoiceActivity::forget()
{
    ++generation_;
    loading_.reset();
    network_.reset();
}

asio::awaitable<void> SileroVoiceActivity::remove()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        if (loading_) {
            // Must precede `forget`, which drops the pointer to the task.
            loading_->cancelled = true;
        }
        forget();
        std::error_code error;
        if (fs::exists(directory_, error)) {
            fs::remove_all(directory_);
        }
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

// Frees the network but keeps the files. A load in flight is not marked cancelled, so its waiters
// go round their loop and load again.
asio::awaitable<void> SileroVoiceActivity::unload()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        forget();
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> SileroVoiceActivity::prepare()
{
    try {
        co_await load();
    } catch (const std::exception&) {
        // Loading ahead is best effort; the next use reports the error.
    }
}

// Runs the body isolated on the actor, because it reads and changes the shared load state.
asio::awaitable<Network> SileroVoiceActivity::load()
{
    std::function<asio::awaitable<Network>()> body = [this]() { return loadOnStrand(); };
    auto operation = isolated<Network>(body);
    co_return co_await std::move(operation);
}

// Loops until there is a network to return. The caller that starts a load gets no shortcut: it
// goes round again and waits on the task like everyone else.
asio::awaitable<Network> SileroVoiceActivity::loadOnStrand()
{
    for (;;) {
        if (network_) {
            co_return network_;
        }
        if (auto task = loading_) {
            while (!task->finished) {
                std::error_code ignored;
                // A cancelled wait is the normal wake-up here, so its error code is taken aside
                // instead of thrown; `finished` then tells the two causes apart.
                co_await task->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                if (!task->finished) {
                    throw Cancelled(); // this caller was cancelled, not the load
                }
            }
            if (task->error) {
                // Clears the failed task so that a later call can try again. Several waiters may
                // get here, and by then `loading_` may already hold a newer task, which must stay.
                if (loading_ == task) {
                    loading_.reset();
                }
                std::rethrow_exception(task->error);
            }
            // Cannot spin: a load that succeeded either stored its network, found at the top of
            // the loop, or was overtaken by `forget`, which also cleared `loading_`.
            continue;
        }
        if (!isInstalled()) {
            throw ModelNotReady(ModelID::vad);
        }
        auto task = std::make_shared<LoadTask>(executor());
        // Set with no suspension since the checks above, so callers arriving meanwhile join this
        // load instead of starting a second.
        loading_ = task;
        const auto generation = generation_;
        const auto file = modelFile();
        // Keeps this object alive until the load is done, even if its owners let go.
        auto self = shared_from_this();
        // Spawned apart from the caller, so cancelling the one who asked first does not take the
        // load away from the others.
        asio::co_spawn(
            executor(),
            [self, task, generation, file]() -> asio::awaitable<void> {
                try {
                    std::function<Network(const std::atomic<bool>&)> work = [file](const std::atomic<bool>&) {
                        return std::make_shared<const SileroNetwork>(SileroNetwork::load(file));
                    };
                    Network network;
                    auto loading = runOffThread<Network>(work, backgroundExecutor());
                    network = co_await std::move(loading);
                    if (task->cancelled) {
                        throw Cancelled();
                    }
                    // If the load began at generation 3 and an unload made it 4, the network is
                    // dropped here.
                    if (self->generation_ == generation) {
                        self->network_ = network;
                    }
                } catch (...) {
                    // Kept for the waiters, each of which rethrows it.
                    task->error = std::current_exception();
                }
                // Must be set before the timer is cancelled: a waiter that wakes and finds it
                // false takes the wake-up for its own cancellation.
                task->finished = true;
                task->done.cancel();
            },
            asio::detached);
    }
}

asio::awaitable<std::vector<SampleRange>> SileroVoiceActivity::detectSpeech(std::vector<float> samples)
{
    auto operation = speechRanges(std::move(samples), SegmentationSettings::defaults());
    co_return co_await std::move(operation);
}

asio::awaitable<std::vector<SampleRange>> SileroVoiceActivity::segmentSpeech(std::vector<float> samples)
{
    auto operation = speechRanges(std::move(samples), SegmentationSettings::wholeBuffer());
    co_return co_await std::move(operation);
}

asio::awaitable<std::vector<SampleRange>> SileroVoiceActivity::speechRanges(std::vector<float> samples,
                                                                            SegmentationSettings settings)
{
    // Checked before loading, so bad audio is reported as such even when the model is not
    // installed.
    requireFinite(samples);
    Network network;
    auto loading = load();
    network = co_await std::move(loading);
    // A std::function copies its captures when it is copied; the shared pointer keeps that from
    // duplicating the audio and keeps the samples alive for the background thread.
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    const auto detector = detector_;
    std::function<std::vector<SampleRange>(const std::atomic<bool>&)> work =
        [network, shared, settings, detector](const std::atomic<bool>& cancel) {
            const auto probabilities = network->probabilities(*shared, &cancel);
            // The true sample count goes along because windows round up: 1000 samples give two
            // probabilities, which span 1024.
            return SpeechSegmentation::segments(probabilities, shared->size(), settings, detector);
        };
    auto working = runOffThread<std::vector<SampleRange>>(work, backgroundExecutor());
    co_return co_await std::move(working);
}

// Takes the stream by value and returns its successor, so blocks must be passed in order, each
// with the stream the previous call returned. The network runs directly in this coroutine, not on
// the background executor.
asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
SileroVoiceActivity::process(std::vector<float> block, VoiceActivityStream stream)
{
    if (block.size() != blockSize) {
        throw VoiceActivityError("A block of a voice-activity stream holds 4096 samples; this one holds " +
                                 std::to_string(block.size()) + ".");
    }
    requireFinite(block);
    Network network;
    auto loading = load();
    network = co_await std::move(loading);
    // A stream without state starts from the all-zero initial state.
    auto state = stream.state.value_or(VoiceActivityStreamState {});
    // Eight windows with no remainder, so a block never needs zero padding and the network state
    // runs on unbroken into the next block.
    constexpr std::size_t windows = blockSize / SileroNetwork::windowSize;
    std::vector<float> probabilities(windows);
    network->run(block.data(), windows, state.network, probabilities.data());
    const auto edge = SpeechSegmentation::advance(state, probabilities, SegmentationSettings::streaming(), detector_);
    co_return std::pair { VoiceActivityStream { stream.blocksProcessed + 1, std::move(state) }, edge };
}

} // namespace corvane
