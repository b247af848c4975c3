/*
 * Connects a MeetingController to the settings, models, store and audio server through closures
 * made in the constructor. Audio sources are created on request through connection(), which opens
 * the server lazily and keeps it once it is reached. The microphone recorder is cached and reused,
 * whereas each request for system audio makes a new tap. watchSleep() later ties the same
 * controller to sleep notices. Several closures capture `this`, so this object must outlive their
 * use.
 */
#include "UI/App/MeetingsWiring.h"

#include "Base/Clock.h"
#include "Base/Executors.h"
#include "Base/Log.h"
#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/MicUsers.h"
#include "Engine/Audio/SystemAudioTap.h"
#include "Engine/Models/ModelNotReady.h"
#include "Meetings/Calls/CallApps.h"
#include "Meetings/Files/StreamClock.h"
#include "UI/App/ReadyCheckedVAD.h"

#include <chrono>
#include <unistd.h>

namespace corvane {

namespace {

const Logger logger(LogCategory::meetings);

//! A stream whose start always fails: a meeting then records the other lane alone.
class DeniedMic final : public AudioStreaming {
public:
    asio::awaitable<void> start(ChunkCallback, LevelCallback, InterruptionCallback) override
    {
        throw std::runtime_error("The audio server can't be reached.");
        // Unreachable, but without it start() would be a plain function and throw at the call
        // itself, before anything is awaited.
        co_return;
    }
    asio::awaitable<void> stopStreaming() override { co_return; }
};

using SpeechChoice = std::pair<std::shared_ptr<SpeechModel>, std::optional<Language>>;

//! One phrase of a meeting with the speech model the language setting routes to. The choice
//! reads the settings and the model states, so it runs on the main thread; the
//! transcription itself runs on the model's own strand.
std::function<asio::awaitable<std::string>(std::vector<float>)>
liveTranscription(asio::any_io_executor main, AppSettings& settings,
                  std::function<std::shared_ptr<SpeechModel>(const std::optional<Language>&)> speechModel)
{
    return [main, &settings, speechModel](std::vector<float> samples) -> asio::awaitable<std::string> {
        std::function<asio::awaitable<SpeechChoice>()> choose = [&settings, speechModel]() -> asio::awaitable<SpeechChoice> {
            auto language = settings.language();
            // Model and language travel as a pair from one read, so a setting changed during the
            // hop back cannot match a model with another language. When no model is ready,
            // speechModel throws and the phrase fails with that error.
            co_return SpeechChoice { speechModel(language), language };
        };
        auto choosing = runOn<SpeechChoice>(main, std::move(choose));
        auto [model, language] = co_await std::move(choosing);
        auto transcribing = model->transcribe(std::move(samples), language);
        co_return co_await std::move(transcribing);
    };
}


//! A fresh live diarizer when the speaker models are ready; otherwise none, and their
//! download starts. Main thread.
std::function<asio::awaitable<std::shared_ptr<LiveDiarizing>>()> liveDiarizers(ModelManager& models,
                                                                              std::shared_ptr<SpeakerModels> speakers)
{
    return [&models, speakers]() -> asio::awaitable<std::shared_ptr<LiveDiarizing>> {
        if (!speakers) {
            co_return nullptr;
        }
        if (!models.isReady(ModelID::speakers)) {
            // The caller gets null at once and does not wait for the download; a later call
            // returns a diarizer when the models have become ready.
            models.startDownload(ModelID::speakers);
            co_return nullptr;
        }
        models.markUsed(ModelID::speakers, ContinuousClock::now());
        std::shared_ptr<LiveDiarizing> diarizer;
        try {
            auto making = speakers->makeLiveDiarizer();
            diarizer = co_await std::move(making);
        } catch (...) {
            // A failed load is logged and ends as null, the same answer as for models that are not
            // ready, so the caller has one case to handle.
            logger.error("Loading the live speaker model failed: %s", describe(std::current_exception()).c_str());
        }
        co_return diarizer;
    };
}

} // namespace

MeetingsWiring::MeetingsWiring(asio::any_io_executor mainExecutor, AppSettings& settings, const MeetingStore& store,
                               ModelManager& models, const AppPaths& paths, Engine engine)
    : settings_(settings), store_(store), files_(paths.meetings())
{
    // Filled by position, so each entry must stay in the place of its field in
    // MeetingDependencies.
    MeetingDependencies deps {
        store,
        files_,
        [this, speechModel = engine.speechModel] { speechModel(settings_.language()); },
        liveTranscription(mainExecutor, settings, engine.speechModel),
        currentVocabulary(engine.vocabulary),
        [this]() -> std::shared_ptr<AudioStreaming> {
            auto server = connection();
            if (!server) {
                // A stream that fails on start is returned in place of null, which moves the
                // failure to the point where the lane is started. The next request tries the
                // server again.
                return std::make_shared<DeniedMic>();
            }
            if (!meetingMic_) {
                // The setting is read only when the recorder is first made; later changes reach
                // the cached recorder through microphoneChanged().
                meetingMic_ = std::make_shared<AudioRecorder>(server, settings_.microphoneUID());
            }
            return meetingMic_;
        },
        [this]() -> std::shared_ptr<AudioStreaming> {
            auto server = connection();
            if (!server) {
                return std::make_shared<DeniedMic>();
            }
            return std::make_shared<SystemAudioTap>(server);
        },
        // A stopped meeting stays "finishing" with its audio until the final pass takes it.
        [this](std::int64_t meetingID) -> asio::awaitable<void> {
            // Looked up when a meeting stops, not at construction, so the environment can set it
            // later. While it is empty the meeting is not handed on.
            if (finished) {
                co_await finished(meetingID);
            }
        },
        [this] { return settings_.firstMeetingSeen(); },
        [this] { settings_.setFirstMeetingSeen(true); },
        [files = files_] { return files.freeSpace(); },
        [](Date) { return std::optional<CalendarEvent>(); },
        [] { return std::chrono::system_clock::now(); },
        [] { return StreamClock::hostTimeNow(); },
        std::chrono::seconds(900),
        realSleeper(),
        engine.vad ? makeReadyCheckedVAD(engine.vad) : nullptr,
        liveDiarizers(models, engine.speakers),
    };
    // Must come before the next line, which moves mainExecutor away.
    main_ = mainExecutor;
    controller_ = std::make_shared<MeetingController>(std::move(mainExecutor), std::move(deps));
}

void MeetingsWiring::watchSleep()
{
    // A second call keeps the first watcher.
    if (sleepWatcher_) {
        return;
    }
    try {
        // The callback captures copies of the executor and the controller instead of `this`, and
        // reads the controller's state only in a task on the main executor.
        sleepWatcher_ = std::make_unique<SleepWatcher>(std::string(), [main = main_, controller = controller_](std::function<void()> done) {
            spawnTask(main, [controller, done]() -> asio::awaitable<void> {
                if (controller->state().kind != MeetingController::State::Case::idle) {
                    // The wait is bounded by quitBound, and done() follows it, so the sleep is
                    // held back only while the meeting stops. An idle controller goes straight to
                    // done().
                    co_await controller->stopWithin(MeetingStopReason::sleep, quitBound);
                }
                done();
            });
        });
    } catch (const std::exception& e) {
        // Meetings work without the watcher; sleepWatcher_ stays null, so another call would try
        // again.
        logger.info("System sleep is not watched: %s", e.what());
    }
}

std::shared_ptr<PulseConnection> MeetingsWiring::connection()
{
    if (connection_) {
        return connection_;
    }
    try {
        connection_ = std::make_shared<PulseConnection>();
    } catch (const std::exception& e) {
        logger.error("Couldn't reach the audio server: %s", e.what());
    }
    // Null after a failed attempt. Nothing records the failure, so the next call tries to connect
    // again, and callers must test the result.
    return connection_;
}

bool MeetingsWiring::busy() const
{
    // Each state other than idle counts, so a meeting that is still stopping is busy too.
    return controller_->state().kind != MeetingController::State::Case::idle;
}

std::set<std::string> MeetingsWiring::callAppsUsingMicrophone()
{
    auto server = connection();
    if (!server) {
        // Without a server the result is the same as when no call application uses a microphone.
        return {};
    }
    return CallApps::names(MicUsers(server).others(::getpid()));
}

void MeetingsWiring::microphoneChanged()
{
    // With no recorder yet there is nothing to update, as the first one made reads the current
    // setting.
    if (!meetingMic_) {
        return;
    }
    auto mic = meetingMic_;
    // Read here, before the task moves to the recorder's own executor, so the settings are not
    // touched from there. The task's copy of `mic` keeps the recorder alive until setInput() is
    // done.
    auto uid = settings_.microphoneUID();
    spawnTask(mic->executor(), [mic, uid]() -> asio::awaitable<void> { co_await mic->setInput(uid); });
}

} // namespace corvane
