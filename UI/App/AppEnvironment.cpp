#include "UI/App/AppEnvironment.h"

#include "Base/Log.h"

namespace corvane {

namespace {
const Logger logger(LogCategory::app);
} // namespace

AppEnvironment::AppEnvironment(asio::any_io_executor mainExecutor, Options options)
    : mainExecutor_(std::move(mainExecutor))
    , paths_(std::move(options.paths))
    , defaults_(std::make_unique<UserDefaults>(options.settingsFile))
    , settings_(std::make_unique<AppSettings>(*defaults_, options.physicalMemory))
{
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
    if (!databaseInMemory_) {
        takeInstanceLock();
    }
    if (!settings_->onboardingCompleted()) {
        openWindow("onboarding");
    } else {
        showMain(std::nullopt);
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
    }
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
    return QuitReply::terminateNow;
}

} // namespace corvane
