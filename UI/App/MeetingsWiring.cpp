#include "UI/App/MeetingsWiring.h"

#include "Base/Log.h"
#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/MicUsers.h"
#include "Engine/Audio/SystemAudioTap.h"
#include "Engine/Models/ModelNotReady.h"
#include "Meetings/Calls/CallApps.h"
#include "Meetings/Files/StreamClock.h"
#include "Meetings/Recovery/InterruptedMeetings.h"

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
        co_return;
    }
    asio::awaitable<void> stopStreaming() override { co_return; }
};

} // namespace

MeetingsWiring::MeetingsWiring(asio::any_io_executor mainExecutor, AppSettings& settings, const MeetingStore& store,
                               ModelManager& models, const AppPaths& paths)
    : settings_(settings), store_(store), files_(paths.meetings())
{
    MeetingDependencies deps {
        store,
        files_,
        [&models] {
            if (!models.isReady(ModelID::whisper)) {
                throw ModelNotReady(ModelID::whisper);
            }
        },
        {},
        {},
        [this]() -> std::shared_ptr<AudioStreaming> {
            auto server = connection();
            if (!server) {
                return std::make_shared<DeniedMic>();
            }
            if (!meetingMic_) {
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
    };
    main_ = mainExecutor;
    controller_ = std::make_shared<MeetingController>(std::move(mainExecutor), std::move(deps));
}

void MeetingsWiring::watchSleep()
{
    if (sleepWatcher_) {
        return;
    }
    try {
        sleepWatcher_ = std::make_unique<SleepWatcher>(std::string(), [main = main_, controller = controller_](std::function<void()> done) {
            spawnTask(main, [controller, done]() -> asio::awaitable<void> {
                if (controller->state().kind != MeetingController::State::Case::idle) {
                    co_await controller->stopWithin(MeetingStopReason::sleep, quitBound);
                }
                done();
            });
        });
    } catch (const std::exception& e) {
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
    return connection_;
}

bool MeetingsWiring::busy() const
{
    return controller_->state().kind != MeetingController::State::Case::idle;
}

asio::awaitable<void> MeetingsWiring::stopForQuitOrSleep(MeetingStopReason reason)
{
    auto controller = controller_;
    co_await controller->stopWithin(reason, quitBound);
}

std::set<std::string> MeetingsWiring::callAppsUsingMicrophone()
{
    auto server = connection();
    if (!server) {
        return {};
    }
    return CallApps::names(MicUsers(server).others(::getpid()));
}

void MeetingsWiring::recoverInterrupted()
{
    try {
        for (const auto id : InterruptedMeetings::mark(store_, files_)) {
            logger.info("Meeting %lld was interrupted; it waits for its final pass", static_cast<long long>(id));
        }
    } catch (const std::exception& e) {
        logger.error("Couldn't recover unfinished meetings: %s", e.what());
    }
}

void MeetingsWiring::microphoneChanged()
{
    if (!meetingMic_) {
        return;
    }
    auto mic = meetingMic_;
    auto uid = settings_.microphoneUID();
    spawnTask(mic->executor(), [mic, uid]() -> asio::awaitable<void> { co_await mic->setInput(uid); });
}

} // namespace corvane
