#pragma once

#include "Engine/AppPaths.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Models/ModelManager.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/Whisper/WhisperModel.h"
#include "Storage/AppDatabase.h"
#include "Storage/HistoryStore.h"
#include "Storage/MeetingStore.h"
#include "Storage/VocabularyStore.h"
#include "Platform/UserDefaults.h"
#include "UI/App/AppSettings.h"
#include "UI/App/MeetingsWiring.h"

#include <asio/any_io_executor.hpp>

#include <QObject>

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
    //! The voice-activity model `vad`; wrap it with makeReadyCheckedVAD for the bundles.
    const std::shared_ptr<SileroVoiceActivity>& voiceActivity() const { return vad_; }
    //! The meeting controller, files and call source.
    MeetingsWiring& meetings() { return *meetings_; }
    const AppPaths& paths() const { return paths_; }
    asio::any_io_executor mainExecutor() const { return mainExecutor_; }

    //! Shows the warning that history lives in memory; installed by the application.
    std::function<void()> warnHistoryUnavailable = [] {};

    //! Opens a window by id ("main", "onboarding"); a placeholder that does nothing until
    //! the application installs its own.
    std::function<void(const std::string& windowID)> openWindow = [](const std::string&) {};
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
    //! The user asked to quit: at once when no meeting records, else after the meeting has
    //! stopped (2 s at most), through `terminate`.
    QuitReply quit();

    //! The held single-instance lock, when this copy owns the meetings.
    std::optional<int> instanceLock() const { return instanceLock_; }
    //! True when history lives in memory for this run.
    bool databaseInMemory() const { return databaseInMemory_; }

private:
    void takeInstanceLock();

    asio::any_io_executor mainExecutor_;
    AppPaths paths_;
    bool databaseInMemory_ = false; //!< set while `database_` is opened; fixed afterwards
    std::shared_ptr<AppDatabase> database_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<MeetingStore> meetingStore_;
    std::unique_ptr<VocabularyStore> vocabulary_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<AppSettings> settings_;
    std::shared_ptr<WhisperModel> whisper_;
    std::shared_ptr<SileroVoiceActivity> vad_;
    std::shared_ptr<MLXCleanupModel> cleanupModel_;
    std::shared_ptr<MLXCleanupModel> notesModel_;
    std::unique_ptr<ModelManager> models_;
    std::unique_ptr<MeetingsWiring> meetings_;
    std::optional<int> instanceLock_;
    bool started_ = false;
};

} // namespace corvane
