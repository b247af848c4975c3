#pragma once

#include "Engine/AppPaths.h"
#include "Engine/Audio/AudioRecorder.h"
#include "Engine/Models/ModelManager.h"
#include "Engine/Speech/Language.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/SpeechModel.h"
#include "Engine/Speech/Sortformer/SpeakerModels.h"
#include "Meetings/Controller/MeetingController.h"
#include "Meetings/Files/MeetingFiles.h"
#include "Platform/Login/SleepWatcher.h"
#include "Platform/Pulse/PulseConnection.h"
#include "Storage/MeetingStore.h"
#include "Storage/Records/VocabularyEntry.h"
#include "UI/App/AppSettings.h"
#include "UI/App/MeetingEngine.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace corvane {

//! The meetings side of the composition root: the meeting files on "Meetings", the meeting
//! microphone recorder on the chosen microphone, a new system-audio tap per meeting, the
//! meeting controller and the call watcher's source. The audio server is reached on first
//! use, so a session without one still starts. Main thread only.
class MeetingsWiring {
public:
    using Engine = MeetingEngine;

    MeetingsWiring(asio::any_io_executor mainExecutor, AppSettings& settings, const MeetingStore& store,
                   ModelManager& models, const AppPaths& paths, Engine engine);

    MeetingController& controller() { return *controller_; }
    const MeetingFiles& files() const { return files_; }
    //! Whether quitting must wait for a meeting to stop.
    bool busy() const;
    //! Stops a running meeting before the system sleeps (within the 2 s bound), holding the
    //! login manager's delay lock meanwhile. Once, at start; without a system bus, nothing.
    void watchSleep();
    //! How long quit and sleep wait for a meeting to stop.
    static constexpr auto quitBound = std::chrono::seconds(2);

    //! The call applications using a microphone now, by display name (the call watcher polls it).
    std::set<std::string> callAppsUsingMicrophone();
    //! The chosen microphone changed: the meeting recorder follows it from the next meeting.
    void microphoneChanged();
    //! Hands a stopped meeting on to its final pass; set by the environment.
    std::function<asio::awaitable<void>(std::int64_t meetingID)> finished;

private:
    std::shared_ptr<PulseConnection> connection();

    AppSettings& settings_;
    MeetingStore store_;
    MeetingFiles files_;
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<AudioRecorder> meetingMic_;
    std::shared_ptr<MeetingController> controller_;
    asio::any_io_executor main_;
    std::unique_ptr<SleepWatcher> sleepWatcher_;
};

} // namespace corvane
