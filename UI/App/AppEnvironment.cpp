#include "UI/App/AppEnvironment.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/Task.h"
#include "Engine/Generation/NotesModelChoice.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"

namespace corvane {

namespace {
const Logger logger(LogCategory::app);
} // namespace

namespace {

std::shared_ptr<AppDatabase> openDatabase(const AppPaths& paths, bool& inMemory)
{
    auto opened = AppDatabase::openOrInMemory(paths.database());
    inMemory = opened.error != nullptr;
    if (inMemory) {
        logger.error("Opening the database failed, so history is in memory: %s", describe(opened.error).c_str());
    }
    return opened.database;
}

} // namespace

AppEnvironment::AppEnvironment(asio::any_io_executor mainExecutor, Options options)
    : mainExecutor_(std::move(mainExecutor))
    , paths_(std::move(options.paths))
    , database_(openDatabase(paths_, databaseInMemory_))
    , history_(std::make_unique<HistoryStore>(database_))
    , meetingStore_(std::make_unique<MeetingStore>(database_))
    , vocabulary_(std::make_unique<VocabularyStore>(database_))
    , defaults_(std::make_unique<UserDefaults>(options.settingsFile))
    , settings_(std::make_unique<AppSettings>(*defaults_, options.physicalMemory))
    , whisper_(std::make_shared<WhisperModel>(paths_.models() / "whisper", WhisperVariants::defaultVariant,
                                              HubClient::Options { settings_->hubEndpoint() }))
    , vad_(std::make_shared<SileroVoiceActivity>(paths_.models() / "vad",
                                                 HubClient::Options { settings_->hubEndpoint() }))
    , cleanupModel_(std::make_shared<MLXCleanupModel>(MLXCleanupModel::defaultModelID, paths_.models() / "cleanup",
                                                      std::chrono::seconds(5),
                                                      HubClient::Options { settings_->hubEndpoint() }))
    , notesModel_(std::make_shared<MLXCleanupModel>(NotesModelChoice::modelID(options.physicalMemory),
                                                    paths_.models() / "notes", std::chrono::seconds(5),
                                                    HubClient::Options { settings_->hubEndpoint() }))
    , models_(std::make_unique<ModelManager>(mainExecutor_, ModelManager::Models {
                                                                { ModelID::whisper, whisper_ },
                                                                { ModelID::vad, vad_ },
                                                                { ModelID::cleanup, cleanupModel_ },
                                                                { ModelID::notes, notesModel_ },
                                                            }))
{
    models_->setFreeMemoryWhenIdle(settings_->freeMemoryWhenIdle());
    meetings_ = std::make_unique<MeetingsWiring>(mainExecutor_, *settings_, *meetingStore_, *models_, paths_);
    QObject::connect(settings_.get(), &AppSettings::changed, this, [this](AppSettings::Key key) {
        if (key == AppSettings::Key::freeMemoryWhenIdle) {
            models_->setFreeMemoryWhenIdle(settings_->freeMemoryWhenIdle());
        }
        if (key == AppSettings::Key::microphoneUID) {
            meetings_->microphoneChanged();
        }
    });
}

AppEnvironment::~AppEnvironment() = default;

void AppEnvironment::start()
{
    if (started_) {
        return;
    }
    started_ = true;
    try {
        paths_.createFolders();
    } catch (const std::exception& e) {
        logger.error("Creating app folders failed: %s", e.what());
    }
    try {
        history_->prune(settings_->retention(), std::chrono::system_clock::now());
    } catch (const std::exception& e) {
        logger.error("Pruning the history failed: %s", e.what());
    }
    // Model states are read from their folders off the start-up path; idle models unload.
    spawnTask(mainExecutor_, [models = models_.get()]() -> asio::awaitable<void> { co_await models->refresh(); });
    models_->startIdleTask();
    meetings_->watchSleep();
    if (!databaseInMemory_) {
        takeInstanceLock();
    }
    if (!settings_->onboardingCompleted()) {
        openWindow("onboarding");
    } else {
        showMain(std::nullopt);
    }
    if (databaseInMemory_) {
        warnHistoryUnavailable();
    }
}

void AppEnvironment::takeInstanceLock()
{
    if (instanceLock_) {
        return;
    }
    instanceLock_ = paths_.lockInstance();
    if (!instanceLock_) {
        logger.info("Another copy of Corvane holds the meetings");
        return;
    }
    meetings_->recoverInterrupted();
}

void AppEnvironment::showMain(std::optional<MainPage> page)
{
    openWindow("main");
    presentMain(page);
}

void AppEnvironment::reopen()
{
    if (settings_->onboardingCompleted()) {
        showMain(std::nullopt);
    } else {
        openWindow("onboarding");
    }
}

QuitReply AppEnvironment::quit()
{
    if (!meetings_->busy()) {
        return QuitReply::terminateNow;
    }
    spawnTask(mainExecutor_, [this]() -> asio::awaitable<void> {
        co_await meetings_->stopForQuitOrSleep(MeetingStopReason::quit);
        terminate();
    });
    return QuitReply::terminateLater;
}

} // namespace corvane
