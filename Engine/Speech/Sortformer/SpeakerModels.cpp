/*
 * Installs, loads and hands out the speaker model, and diarizes whole recordings with it. A
 * download leaves an unpacked model folder and then a marker file; loading refuses to start
 * without the marker. One loaded model is kept in `streaming_` and shared by live diarizers, while
 * a whole recording loads its own and lets it go afterwards. The kept model is only touched inside
 * bodies run through `isolated`, and the heavy work of unpacking and diarizing runs off the
 * thread.
 */
#include "Engine/Speech/Sortformer/SpeakerModels.h"

#include "Base/OffThread.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Sortformer/CheckpointError.h"
#include "Engine/Speech/Sortformer/NemoArchive.h"

#include <algorithm>
#include <fstream>

namespace corvane {

namespace fs = std::filesystem;
using Spans = std::vector<SpeakerSpan>;

SpeakerModels::SpeakerModels(fs::path directory, std::optional<Whole> whole, Source source)
    : directory_(std::move(directory)), whole_(std::move(whole)), source_(std::move(source))
{
}

fs::path SpeakerModels::modelFolder() const
{
    return directory_ / "sortformer";
}

// Looks for the marker alone, which `download` writes last. With the error code, a folder that
// cannot be read counts as not installed and does not throw.
bool SpeakerModels::isInstalled() const
{
    std::error_code error;
    return fs::exists(directory_ / ".install", error);
}

asio::awaitable<bool> SpeakerModels::isDownloaded()
{
    // A coroutine lambda reaches its captures through the closure, which must therefore live until
    // the coroutine ends. As a local here it stays alive across the co_await; the same holds for
    // the other bodies below.
    std::function<asio::awaitable<bool>()> body = [this]() -> asio::awaitable<bool> { co_return isInstalled(); };
    auto operation = isolated<bool>(body);
    co_return co_await std::move(operation);
}

// Progress starts at 0 and then follows the transfer only; unpacking and the trial load report
// nothing.
asio::awaitable<void> SpeakerModels::download(Progress progress)
{
    if (progress) {
        progress(0.0);
    }
    HubClient hub(directory_, source_.hub);
    std::function<void(const HubProgress&)> forward = [progress](const HubProgress& p) {
        if (progress) {
            progress(p.fraction());
        }
    };
    std::vector<std::string> files { source_.archive };
    std::string revision = "main";
    auto downloading = hub.download(source_.repository, revision, files, forward);
    const fs::path local = co_await std::move(downloading);
    // Unpacked beside the final folder and moved in whole, so a cut unpacking never leaves
    // a folder that looks complete; the files are read once to prove them.
    const fs::path archive = local / source_.archive;
    const fs::path target = modelFolder();
    // Captures both paths by value, so the work on the other thread does not reach back into this
    // object.
    std::function<bool(const std::atomic<bool>&)> unpack = [archive, target](const std::atomic<bool>& cancel) {
        const fs::path partial = target.string() + ".incomplete";
        // Clears what an interrupted earlier attempt may have left; a folder that does not exist
        // is no error.
        fs::remove_all(partial);
        try {
            NemoArchive::unpack(archive, partial, [&cancel] { return cancel.load(); });
            // The model is dropped again at once. If loading throws, the unpacked folder is
            // removed like that of a failed unpacking, and the installed model has not been
            // touched yet.
            SortformerModel::load(partial);
        } catch (...) {
            // The clean-up must not throw, or its error would replace the one being passed on.
            std::error_code ignored;
            fs::remove_all(partial, ignored);
            throw;
        }
        // A rename cannot replace a folder that has files in it, so the old one goes first.
        fs::remove_all(target);
        fs::rename(partial, target);
        std::error_code ignored;
        fs::remove(archive, ignored); // the unpacked copy is all the model needs
        return true;
    };
    auto unpacking = runOffThread<bool>(unpack);
    // A failed or cancelled unpacking throws here, before the marker is written.
    co_await std::move(unpacking);
    std::ofstream marker(directory_ / ".install", std::ios::trunc);
    if (!marker) {
        throw CheckpointError("The speaker model's marker cannot be written.");
    }
}

asio::awaitable<void> SpeakerModels::remove()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        // Deleting the whole directory takes the marker along, so `isInstalled` turns false. The
        // kept model is dropped too, or live diarizers could still be made from it.
        streaming_.reset();
        if (fs::exists(directory_)) {
            fs::remove_all(directory_);
        }
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> SpeakerModels::unload()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        // The order matters: memory of the dropped model can only be released from the cache after
        // the model has let go of it.
        streaming_.reset();
        kernels::releaseCachedMemory(); // a live diarizer still running keeps what it holds
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<void> SpeakerModels::prepare()
{
    std::function<asio::awaitable<void>()> body = [this]() -> asio::awaitable<void> {
        if (!streaming_) {
            try {
                // On failure `streaming_` stays null, so `makeLiveDiarizer` tries again and lets
                // its error through.
                streaming_ = load();
            } catch (const std::exception&) {
                // Loading ahead is best effort; the next use reports the error.
            }
        }
        co_return;
    };
    auto operation = isolated<void>(body);
    co_await std::move(operation);
}

asio::awaitable<bool> SpeakerModels::hasKeptModel()
{
    std::function<asio::awaitable<bool>()> body = [this]() -> asio::awaitable<bool> { co_return streaming_ != nullptr; };
    auto operation = isolated<bool>(body);
    co_return co_await std::move(operation);
}

// Reads the model anew on each call and keeps nothing; whether the result is stored is up to the
// caller.
std::shared_ptr<const SortformerModel> SpeakerModels::load() const
{
    if (!isInstalled()) {
        throw ModelNotReady(ModelID::speakers);
    }
    return SortformerModel::load(modelFolder());
}

asio::awaitable<std::unique_ptr<SortformerLiveDiarizer>> SpeakerModels::makeLiveDiarizer()
{
    std::function<asio::awaitable<std::unique_ptr<SortformerLiveDiarizer>>()> body =
        [this]() -> asio::awaitable<std::unique_ptr<SortformerLiveDiarizer>> {
        // Two diarizers made in a row share one loaded model; only the first call, or the first
        // after `unload`, waits for loading.
        if (!streaming_) {
            streaming_ = load();
        }
        co_return std::make_unique<SortformerLiveDiarizer>(streaming_);
    };
    auto operation = isolated<std::unique_ptr<SortformerLiveDiarizer>>(body);
    co_return co_await std::move(operation);
}

asio::awaitable<Spans> SpeakerModels::diarize(std::vector<float> samples)
{
    // A supplied replacement takes the samples and does the entire job, without the installed
    // check or a loaded model.
    if (whole_) {
        auto replaced = (*whole_)(std::move(samples));
        co_return co_await std::move(replaced);
    }
    // The diarizer is made on the actor, from a model loaded for this call only.
    std::function<asio::awaitable<std::shared_ptr<SortformerLiveDiarizer>>()> make =
        [this]() -> asio::awaitable<std::shared_ptr<SortformerLiveDiarizer>> {
        co_return std::make_shared<SortformerLiveDiarizer>(load());
    };
    auto making = isolated<std::shared_ptr<SortformerLiveDiarizer>>(make);
    auto diarizer = co_await std::move(making);

    // std::function needs a copyable callable, hence the shared_ptr for the diarizer. The closure
    // owns the samples and its own copy of the observer, so it does not depend on this object
    // while it runs.
    std::function<Spans(const std::atomic<bool>&)> work = [diarizer, samples = std::move(samples),
                                                           observer = chunkObserver_](const std::atomic<bool>& cancel) {
        Spans out;
        const std::span<const float> all(samples);
        // The last chunk may be shorter: with chunks of 1000, 2500 samples go in as 1000, 1000 and
        // 500. Empty input skips the loop and goes on to `finish`. A cancel takes effect between
        // chunks, not within one.
        for (std::size_t at = 0; at < all.size(); at += chunkSamples) {
            if (cancel.load()) {
                throw Cancelled();
            }
            const auto chunk = all.subspan(at, std::min(chunkSamples, all.size() - at));
            if (observer) {
                observer(chunk.size());
            }
            auto update = diarizer->feed(chunk);
            out.insert(out.end(), update.spans.begin(), update.spans.end());
        }
        // Catches a cancel that came during the last chunk, before `finish` runs the remaining
        // audio.
        if (cancel.load()) {
            throw Cancelled();
        }
        const auto rest = diarizer->finish();
        out.insert(out.end(), rest.begin(), rest.end());
        // Turns arrive in the order they became final, not by start: one speaker's turn from 0 to
        // 10 s can come after another's from 2 to 3 s. The stable sort leaves spans with equal
        // starts in their order of arrival.
        std::stable_sort(out.begin(), out.end(), [](const SpeakerSpan& a, const SpeakerSpan& b) { return a.start < b.start; });
        return out;
    };
    auto running = runOffThread<Spans>(work);
    co_return co_await std::move(running);
}

} // namespace corvane
