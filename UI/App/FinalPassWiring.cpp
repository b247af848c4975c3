/*
 * Connects a FinalPassRunner to the settings, models and store, and relays its progress to the
 * main thread. The constructor bundles closures into the runner's dependencies; those that read
 * settings or model states hop to the main executor with runOn and check a weak lifetime token
 * there, so a pass that outlives this object ends in a cancellation. Progress travels the other
 * way: it is posted to the main executor, updates a map and then reaches onProgress. Destruction
 * requests cancellation without waiting for it.
 */
#include "UI/App/FinalPassWiring.h"

#include "Base/Clock.h"
#include "Base/Error.h"
#include "Base/Executors.h"
#include "Base/Log.h"
#include "Base/Task.h"
#include "Engine/Speech/Files/FileTranscriber.h"
#include "Meetings/Files/PCMReader.h"
#include "UI/App/ReadyCheckedVAD.h"

#include <asio/post.hpp>

namespace corvane {

namespace {

const Logger logger(LogCategory::meetings);

//! Whole-lane transcription with the language setting read on the main thread and the
//! speech model chosen there.
//! Throws the cancellation error once the environment is gone (a pass may outlive it).
void checkAlive(const std::weak_ptr<int>& life)
{
    if (life.expired()) {
        throw Cancelled();
    }
}

FinalPassDependencies::Segments segments(asio::any_io_executor main, AppSettings& settings,
                                         const FinalPassWiring::Engine& engine, std::weak_ptr<int> life)
{
    // Copied out because `engine` refers to the constructor's parameter, which is gone by the time
    // the closures run.
    auto speechModel = engine.speechModel;
    auto transcriber = std::make_shared<FileTranscriber>(
        makeReadyCheckedVAD(engine.vad),
        [main, speechModel, life](std::optional<Language> language) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
            std::function<asio::awaitable<std::shared_ptr<SpeechModel>>()> choose =
                [speechModel, language, life]() -> asio::awaitable<std::shared_ptr<SpeechModel>> {
                // Checked inside the hop, on the main thread: a check made before it could pass
                // and the environment still go away while the hop was queued.
                checkAlive(life);
                co_return speechModel(language);
            };
            // Callable and awaitable are named locals for the same g++ 12 reason that NotesWiring
            // gives.
            auto choosing = runOn<std::shared_ptr<SpeechModel>>(main, std::move(choose));
            co_return co_await std::move(choosing);
        },
        [](std::filesystem::path) -> asio::awaitable<std::vector<float>> {
            throw Error("The final pass reads its lanes itself.");
            // Never reached, but it makes the lambda a coroutine, so the error arises when the
            // result is awaited and not when the lambda is called.
            co_return std::vector<float> {};
        });
    // The one transcriber is shared by the calls of this closure, while the language is read anew
    // in each, so a changed setting applies from the next call on.
    return [main, &settings, transcriber, life](std::vector<float> samples, std::vector<double> cuts,
                                                std::function<void(double)> progress)
               -> asio::awaitable<std::vector<TimedText>> {
        std::function<asio::awaitable<std::optional<Language>>()> read =
            [&settings, life]() -> asio::awaitable<std::optional<Language>> {
            checkAlive(life);
            co_return settings.language();
        };
        auto reading = runOn<std::optional<Language>>(main, std::move(read));
        const auto language = co_await std::move(reading);
        auto transcribing = transcriber->transcribe(std::move(samples), std::move(cuts), language, std::move(progress));
        co_return co_await std::move(transcribing);
    };
}


//! The speaker models' offline diarization when they are ready (checked on the main thread).
std::function<asio::awaitable<std::shared_ptr<OfflineDiarizing>>()> diarizer(asio::any_io_executor main,
                                                                             ModelManager& models,
                                                                             std::shared_ptr<SpeakerModels> speakers,
                                                                             std::weak_ptr<int> life)
{
    return [main, &models, speakers, life]() -> asio::awaitable<std::shared_ptr<OfflineDiarizing>> {
        // Without speaker models the answer needs no main-thread state, so the hop is skipped.
        if (!speakers) {
            co_return nullptr;
        }
        std::function<asio::awaitable<std::shared_ptr<OfflineDiarizing>>()> check =
            [&models, speakers, life]() -> asio::awaitable<std::shared_ptr<OfflineDiarizing>> {
            checkAlive(life);
            // Null here means a pass without speakers; unlike the live diarizer in MeetingsWiring,
            // this does not start a download.
            if (!models.isReady(ModelID::speakers)) {
                co_return nullptr;
            }
            models.markUsed(ModelID::speakers, ContinuousClock::now());
            co_return speakers;
        };
        auto checking = runOn<std::shared_ptr<OfflineDiarizing>>(main, std::move(check));
        co_return co_await std::move(checking);
    };
}

} // namespace

FinalPassWiring::FinalPassWiring(asio::any_io_executor mainExecutor, AppSettings& settings, const MeetingStore& store,
                                 ModelManager& models, MeetingFiles files, Engine engine)
    : main_(mainExecutor)
{
    // Positional initialisation: the entries must stay in the order of the fields of
    // FinalPassDependencies.
    FinalPassDependencies deps {
        store,
        std::move(files),
        segments(mainExecutor, settings, engine, lifetime_),
        currentVocabulary(engine.vocabulary),
        diarizer(mainExecutor, models, engine.speakers, lifetime_),
        [](const std::filesystem::path& file) { return PCMReader::read(file); },
    };
    // The runner reports on its own strand; the fractions live on the main thread.
    auto onRunnerProgress = [main = main_, progress = std::weak_ptr<Progress>(progress_), this,
                             life = std::weak_ptr<int>(lifetime_)](std::int64_t id, std::optional<double> fraction) {
        // Once the environment is gone nobody reads the progress (and its loop may be gone too).
        if (life.expired()) {
            return;
        }
        // The token is checked again here because the object may have been destroyed while the
        // post was queued; `this` is touched only after that check.
        asio::post(main, [progress, id, fraction, this, life] {
            auto state = progress.lock();
            if (!state || life.expired()) {
                return;
            }
            // A value sets the meeting's fraction and an empty one removes it: (7, 0.5) followed
            // by (7, empty) leaves no entry for 7.
            if (fraction) {
                state->fractions[id] = *fraction;
            } else {
                state->fractions.erase(id);
            }
            // Called after the map has changed, so a handler that reads progress() finds the new
            // state.
            if (onProgress) {
                onProgress(id, fraction);
            }
        });
    };
    runner_ = std::make_shared<FinalPassRunner>(std::move(deps), std::move(onRunnerProgress));
}

// The task holds its own reference to the runner, which therefore lives until cancel() has
// finished. lifetime_ is declared last and so destroyed first; posts still queued then find it
// expired and do nothing.
FinalPassWiring::~FinalPassWiring()
{
    // A pass still running stops at its next step and is taken up at the next launch.
    spawnTask(backgroundExecutor(), [runner = runner_]() -> asio::awaitable<void> { co_await runner->cancel(); });
}

void FinalPassWiring::recover()
{
    spawnTask(main_, [runner = runner_]() -> asio::awaitable<void> { co_await runner->recover(); });
}

asio::awaitable<void> FinalPassWiring::enqueue(std::int64_t meetingID)
{
    // The copy lives in the coroutine frame and keeps the runner alive across the wait, even if
    // this object is destroyed meanwhile.
    auto runner = runner_;
    co_await runner->enqueue(meetingID);
}

asio::awaitable<void> FinalPassWiring::cancel()
{
    auto runner = runner_;
    co_await runner->cancel();
}

} // namespace corvane
