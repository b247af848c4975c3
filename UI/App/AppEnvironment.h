#pragma once

#include "Dictation/DictationController.h"
#include "Engine/AppPaths.h"
#include "Engine/Audio/AudioRecorder.h"
#include "Engine/Keychain/KeychainStore.h"
#include "Engine/Keychain/NotesKeyPresence.h"
#include "Engine/Net/HttpSession.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Models/ModelManager.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/Whisper/WhisperModel.h"
#include "Engine/Speech/Sortformer/SpeakerModels.h"
#include "UI/App/SpeechModels.h"
#include "Storage/AppDatabase.h"
#include "Storage/HistoryStore.h"
#include "Storage/MeetingStore.h"
#include "Storage/VocabularyStore.h"
#include "Platform/UserDefaults.h"
#include "Platform/Pulse/PulseConnection.h"
#include "UI/App/AppSettings.h"
#include "UI/App/FinalPassWiring.h"
#include "UI/App/MeetingEngine.h"
#include "UI/App/MeetingsWiring.h"
#include "UI/App/NotesWiring.h"
#include "UI/App/RunnerControl.h"
#include "Base/Task.h"
#include "UI/App/DesktopInputBuilder.h"
#include "UI/Kit/DesktopAppearance.h"
#include "UI/Pill/PillPanelController.h"

#include <asio/any_io_executor.hpp>

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

//! Pages of the main window that other parts of the application can ask for.
enum class MainPage { home, history, files, meetings, settings };

//! What the application answers to a request to quit.
enum class QuitReply { terminateNow, terminateLater };

//! The composition root: built once at launch, owns every long-lived object and wires
//! them together. Main thread only.
class AppEnvironment : public QObject {
    Q_OBJECT

public:
    struct Options {
        AppPaths paths;
        std::filesystem::path settingsFile = UserDefaults::standardFile();
        std::uint64_t physicalMemory = AppSettings::machinePhysicalMemory();
        //! The audio server; empty means the usual lookup (PULSE_SERVER, then the user's).
        std::string audioServer;
        //! Delivers dictations; by default the clipboard until synthetic typing is wired in.
        std::shared_ptr<TextInserting> inserter;
    };

    //! Builds everything. A database file that can't be opened gives history in memory for
    //! this run; only a failure of that fallback throws.
    AppEnvironment(asio::any_io_executor mainExecutor, Options options);
    ~AppEnvironment() override;

    AppSettings& settings() { return *settings_; }
    const std::shared_ptr<AppDatabase>& database() const { return database_; }
    HistoryStore& history() { return *history_; }
    MeetingStore& meetingStore() { return *meetingStore_; }
    VocabularyStore& vocabulary() { return *vocabulary_; }
    ModelManager& models() { return *models_; }
    DictationController& dictation() { return *dictation_; }
    KeychainStore& keychain() { return *keychain_; }
    NotesKeyPresence& notesKeys() { return *notesKeys_; }
    //! The voice-activity model `vad`; wrap it with makeReadyCheckedVAD for the bundles.
    const std::shared_ptr<SileroVoiceActivity>& voiceActivity() const { return vad_; }
    //! The speaker models `speakers`: live diarizers for meetings and whole-recording passes.
    const std::shared_ptr<SpeakerModels>& speakerModels() const { return speakers_; }
    //! The meeting controller, files and call source.
    MeetingsWiring& meetings() { return *meetings_; }
    //! The final pass of stopped meetings.
    FinalPassWiring& finalPass() { return *finalPass_; }
    //! The notes runner, its progress and the chat action.
    NotesWiring& notes() { return *notes_; }
    const AppPaths& paths() const { return paths_; }
    asio::any_io_executor mainExecutor() const { return mainExecutor_; }

    //! Shows the warning that history lives in memory; installed by the application.
    std::function<void()> warnHistoryUnavailable = [] {};

    //! Opens a window by id ("main", "onboarding"); a placeholder that does nothing until
    //! the application installs its own.
    std::function<void(const std::string& windowID)> openWindow = [](const std::string&) {};
    //! Whether the desktop shows the tray icon; installed by the application. Without one the
    //! main window opens at launch, since nothing else would lead into the application.
    std::function<bool()> hasTrayHost = [] { return true; };
    //! Shows a page of the main window; installed by the application with its windows.
    std::function<void(std::optional<MainPage>)> presentMain = [](std::optional<MainPage>) {};

    //! Ends the application after a quit that answered `terminateLater`; installed by the
    //! application.
    std::function<void()> terminate = [] {};

    //! Start-up, once: later calls do nothing.
    void start();
    bool hasStarted() const { return started_; }

    //! Opens the main window on `page` (or the page it shows) and brings it to the front.
    void showMain(std::optional<MainPage> page);
    //! The application was launched or activated again while it runs.
    void reopen();
    //! Inserts the newest dictation again (the menu's paste-last); shows the copied card
    //! when it was only copied. Does nothing without history.
    asio::awaitable<void> pasteLast();
    //! The action button of a dictation card, then the card is dismissed.
    void handleCardAction(DictationCard card);
    //! The dictation pill; empty until `start()` builds it (and without a display).
    PillPanelController* pill() const { return pill_.get(); }
    //! The version this launch was updated to, when it is the first launch of a newer build.
    const std::optional<std::string>& updatedTo() const { return updatedTo_; }
    //! The application that has the focus, as the desktop layer reports it; nothing known
    //! until that layer installs its reader. Read by dictation at each stop and insertion.
    std::function<AppInfo()> frontmostApp = [] { return AppInfo {}; };
    //! Opens the desktop's sound input settings; installed by the application.
    std::function<void()> openSoundSettings = [] {};

    //! Starts listening for the dictate key when it can be heard, and stops (cancelling a
    //! recording) when it no longer can; every 2 s and on activation.
    void refreshListening();
    //! Whether the dictate key is being listened for.
    bool listening() const { return listening_; }

    //! The user (or the session, at logout) asked to quit: at once when no meeting is
    //! starting or recording and neither runner has work; otherwise the meeting is stopped
    //! with reason quit and both runners are cancelled, and `terminate` follows when that is
    //! done or after `quitBound`, whichever comes first. A request while that runs answers
    //! `terminateLater` again and starts nothing.
    QuitReply quit();
    //! How long quit waits for the meeting and the runners.
    static constexpr auto quitBound = std::chrono::seconds(2);
    //! The final-pass and notes runners that quit waits for (the final pass's is set at
    //! construction; none until the notes are wired in).
    std::shared_ptr<RunnerControl> finalPassRunner;
    std::shared_ptr<RunnerControl> notesRunner;

    //! Starts a meeting once this copy holds the meetings (the lock is taken and unfinished
    //! work recovered); `select` shows the meetings page when nothing started, `firstMeeting`
    //! opens the new meeting's page. Alerts when another copy holds the meetings, or history
    //! is in memory.
    asio::awaitable<void> startMeeting(bool select, bool firstMeeting);
    //! The menu's meeting item: starts a meeting when none runs, else stops it (reason user).
    void toggleMeeting();
    //! True once this copy holds the meetings and handed unfinished work back to its runners.
    bool meetingsRecovered() const { return meetingsRecovered_; }
    //! The meeting this run recorded last.
    std::optional<std::int64_t> lastMeetingID() const { return lastMeetingID_; }
    //! Shows a modal message; installed by the application.
    std::function<void(const std::string& message)> alert = [](const std::string&) {};

    //! The checks the first window depends on: whether the microphone can be recorded (the
    //! audio server answers) and whether typing into other applications is available to this
    //! session (XTest, or a writable uinput). Real checks by default; read at start-up.
    struct Permissions {
        std::function<bool()> microphone;
        std::function<bool()> typing;
    };
    Permissions permissions;

    //! The speech model that serves `language`, when it and the voice-activity model are
    //! ready. Otherwise starts the download of each missing one and throws `ModelNotReady`
    //! naming the first (the speech model before the voice-activity model).
    ModelID speechModelID(const std::optional<Language>& language);
    //! Marks `speech` and the voice-activity model used and loads them ahead of use.
    void warmUp(ModelID speech);
    //! Starts the automatic downloads the settings call for, once the model states are known.
    void autoDownload();
    //! True once the model states were read from disk at start-up.
    bool modelsRefreshed() const { return modelsRefreshed_; }

    //! The held single-instance lock, when this copy owns the meetings.
    std::optional<int> instanceLock() const { return instanceLock_; }
    //! True when history lives in memory for this run.
    bool databaseInMemory() const { return databaseInMemory_; }
    //! The recognisers, and the one the router names for a language.
    const SpeechModels& speechModels() const { return speech_; }

private:
    void takeInstanceLock();
    DictationDependencies dictationDependencies();
    //! The speech model object behind `id`: Parakeet for `parakeetV3`, Whisper otherwise.
    std::shared_ptr<SpeechModel> speechModelFor(ModelID id);
    //! The engine pieces the meeting wirings share; their closures stop at the environment's end.
    MeetingEngine meetingEngine();
    //! A meeting starting, recording or stopping, or the final pass or the notes with work.
    bool meetingWorkPending() const;
    asio::awaitable<std::shared_ptr<CleanupModel>> cleanupModel();
    void markUsed(ModelID id);
    GestureDriver::Closures gestureClosures();
    //! Builds the one dictation pill over the controller and the settings (once, with a display).
    void buildPill();
    //! Follows the appearance setting: the desktop's, or forced light or dark.
    void applyAppearance();
    std::shared_ptr<TextInserting> makeInserter(std::shared_ptr<TextInserting> given);

    asio::any_io_executor mainExecutor_;
    AppPaths paths_;
    bool databaseInMemory_ = false; //!< set while `database_` is opened; fixed afterwards
    std::shared_ptr<AppDatabase> database_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<MeetingStore> meetingStore_;
    std::unique_ptr<VocabularyStore> vocabulary_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<AppSettings> settings_;
    SpeechModels speech_;
    std::shared_ptr<WhisperModel> whisper_;
    std::shared_ptr<SileroVoiceActivity> vad_;
    std::shared_ptr<SpeakerModels> speakers_;
    std::shared_ptr<MLXCleanupModel> cleanupModel_;
    std::shared_ptr<MLXCleanupModel> notesModel_;
    std::unique_ptr<ModelManager> models_;
    std::shared_ptr<KeychainStore> keychain_;
    std::unique_ptr<NotesKeyPresence> notesKeys_;
    std::shared_ptr<HttpSession> http_;
    std::shared_ptr<PulseConnection> pulse_;
    std::shared_ptr<AudioRecorder> recorder_; //!< the dictation recorder, on the default input
    //! Dictation's speech finder: the voice-activity model behind the speech-readiness rule.
    std::shared_ptr<VoiceActivityDetecting> dictationVAD_;
    //! The dictate key, its gestures and typing at the cursor; null without an X server.
    std::unique_ptr<DesktopInput> desktop_;
    std::unique_ptr<DesktopAppearance> appearance_;
    std::unique_ptr<PillPanelController> pill_;
    std::optional<std::string> updatedTo_;
    std::shared_ptr<TextInserting> inserter_;
    std::unique_ptr<DictationController> dictation_;
    std::unique_ptr<MeetingsWiring> meetings_;
    std::unique_ptr<FinalPassWiring> finalPass_;
    std::unique_ptr<NotesWiring> notes_;
    bool modelsRefreshed_ = false;
    bool listening_ = false;
    std::optional<int> instanceLock_;
    bool meetingsRecovered_ = false;
    std::optional<std::int64_t> lastMeetingID_;
    bool quitting_ = false;
    bool started_ = false;
    //! Held while the environment lives: its long-running tasks look at it before touching it.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    //! The 2 s check of whether the dictate key can be heard.
    TaskHandle listeningTask_;
};

} // namespace corvane
