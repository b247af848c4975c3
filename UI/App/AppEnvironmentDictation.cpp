// The composition root's dictation side: the dependency bundle of the dictation
// controller, the speech-model readiness rule, the cleanup choice and the warm-up.
#include "UI/App/AppEnvironment.h"

#include "Base/Log.h"
#include "Base/Task.h"
#include "Engine/Generation/CleanupResolver.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/SpeechRouter.h"
#include "UI/App/ClipboardCopier.h"
#include "UI/App/HistoryStoreSaving.h"

#include <algorithm>

namespace corvane {

namespace {
const Logger logger(LogCategory::app);

//! Cloud cleanups give up after this long; the dictation then goes on uncleaned.
constexpr Duration cloudCleanupTimeout = std::chrono::seconds(10);
} // namespace

// Stamps the model with the present moment in the model store. Callers do this when a model is
// about to be used, not when it is downloaded.
void AppEnvironment::markUsed(ModelID id)
{
    models_->markUsed(id, ContinuousClock::now());
}

// Any id other than Parakeet's yields Whisper, so the id should come from speechModelID, which has
// already checked that the model is ready.
std::shared_ptr<SpeechModel> AppEnvironment::speechModelFor(ModelID id)
{
    if (id == ModelID::parakeetV3) {
        return speech_.parakeet;
    }
    return whisper_;
}

// Settles which recogniser serves a language and makes sure that it and the voice detector are
// ready. Returns the id when both are; otherwise it starts the downloads and throws, so a caller
// never gets the id of a model that cannot run yet.
ModelID AppEnvironment::speechModelID(const std::optional<Language>& language)
{
    auto id = SpeechRouter::model(language);
    // A recogniser this build does not manage yet is served by Whisper, which handles
    // every language.
    if (models_->states().count(id) == 0) {
        id = ModelID::whisper;
    }
    // The recogniser goes in before the voice detector, and the exception names the first entry.
    // With both missing it reports the recogniser; with Parakeet ready and only the detector
    // missing it reports the detector.
    std::vector<ModelID> missing;
    if (!models_->isReady(id)) {
        missing.push_back(id);
    }
    if (!models_->isReady(ModelID::vad)) {
        missing.push_back(ModelID::vad);
    }
    if (missing.empty()) {
        return id;
    }
    // Everything missing starts downloading in one go, before the throw, so the user does not need
    // one failed dictation per model.
    for (const auto model : missing) {
        models_->startDownload(model);
    }
    throw ModelNotReady(missing.front());
}

// Starts loading the voice detector and the given recogniser in the background and returns at
// once. It does not check readiness itself: the caller in gestureClosures does so first.
void AppEnvironment::warmUp(ModelID speech)
{
    markUsed(speech);
    markUsed(ModelID::vad);
    // Each task captures its own copy of the model pointer instead of `this`, so it does not reach
    // back into the environment while loading.
    spawnTask(mainExecutor_, [vad = vad_]() -> asio::awaitable<void> { co_await vad->prepare(); });
    if (speech == ModelID::whisper) {
        spawnTask(mainExecutor_, [whisper = whisper_]() -> asio::awaitable<void> { co_await whisper->prepare(); });
    } else if (speech == ModelID::parakeetV3) {
        spawnTask(mainExecutor_, [parakeet = speech_.parakeet]() -> asio::awaitable<void> { co_await parakeet->prepare(); });
    }
}

// Gives the model that cleans up a transcript, or null when the text is to stay as it was spoken.
// The decision is left to CleanupResolver; this method gathers its inputs and turns the choice
// into a model.
asio::awaitable<std::shared_ptr<CleanupModel>> AppEnvironment::cleanupModel()
{
    const auto provider = settings_->cleanupProvider();
    std::optional<std::string> claudeKey;
    std::optional<std::string> openAIKey;
    // Only the chosen provider's key is read.
    if (settings_->cleanupEnabled() && provider == CleanupProvider::claude) {
        claudeKey = keychain_->read(KeychainAccount::claudeAPIKey);
    } else if (settings_->cleanupEnabled() && provider == CleanupProvider::openAI) {
        openAIKey = keychain_->read(KeychainAccount::openAIAPIKey);
    }
    const auto choice = CleanupResolver::choice(settings_->cleanupEnabled(), provider,
                                                models_->isReady(ModelID::cleanup), claudeKey, openAIKey);
    if (!choice) {
        co_return nullptr;
    }
    if (choice->kind == CleanupChoice::Kind::local) {
        // Only the local model is stamped as used; a cloud choice has no entry of its own to
        // stamp.
        markUsed(ModelID::cleanup);
        co_return cleanupModel_;
    }
    // Base addresses and key are read anew on each call, so a changed setting takes effect with
    // the next model asked for.
    co_return CleanupResolver::makeCloudModel(*choice, http_, cloudCleanupTimeout,
                                              { settings_->claudeBaseURL(), settings_->openAIBaseURL() });
}

// Fetches the models that need no request from the user. It may be called repeatedly: until
// modelsRefreshed_ is set it does nothing, and models already held or on their way are not started
// again.
void AppEnvironment::autoDownload()
{
    if (!modelsRefreshed_) {
        return;
    }
    const auto& states = models_->states();
    const auto cleanup = states.find(ModelID::cleanup);
    // A running download counts as held just like a finished one. An id that is absent from the
    // table counts as not held.
    const bool cleanupHeld = cleanup != states.end()
        && (cleanup->second.is(ModelState::Kind::downloading) || cleanup->second.is(ModelState::Kind::ready));
    if (CleanupResolver::needsLocalDownload(settings_->onboardingCompleted(), settings_->cleanupEnabled(),
                                            settings_->cleanupProvider(), cleanupHeld)) {
        models_->startDownload(ModelID::cleanup);
    }
    // The test is narrower than the one for cleanup: only an explicit notDownloaded starts the
    // download, while any other state, or no entry at all, leaves the model alone.
    const auto speakers = states.find(ModelID::speakers);
    if (settings_->onboardingCompleted() && speakers != states.end()
        && speakers->second.is(ModelState::Kind::notDownloaded)) {
        models_->startDownload(ModelID::speakers);
    }
}

// Delivers the newest history record once more, under the present delivery settings. An empty
// history ends it silently, a failed read after a log entry.
asio::awaitable<void> AppEnvironment::pasteLast()
{
    std::optional<DictationRecord> latest;
    try {
        latest = history_->latest();
    } catch (const std::exception& e) {
        logger.error("Reading the last dictation failed: %s", e.what());
        co_return;
    }
    if (!latest) {
        co_return;
    }
    // The duration is given as 0, so an inserter that reports long recordings, as ClipboardCopier
    // does from 300 s, does not give that reason here.
    auto insertion = inserter_->insert(latest->text, settings_->deliveryMode() == DeliveryMode::copyOnly,
                                       settings_->restoreClipboard(), 0);
    const auto outcome = co_await std::move(insertion);
    if (outcome.isCopied()) {
        dictation_->show(DictationCard::of(DictationCard::Kind::copied));
    }
}

void AppEnvironment::handleCardAction(DictationCard card)
{
    switch (card.kind) {
    case DictationCard::Kind::keyRejected:
    case DictationCard::Kind::modelNotReady: showMain(MainPage::settings); break;
    case DictationCard::Kind::noSpeech:
    case DictationCard::Kind::microphoneUnavailable: openSoundSettings(); break;
    default: break;
    }
    // Runs for every kind of card, also for those that open nothing, so acting on a card always
    // ends with this call.
    dictation_->cancel();
}

// Connects the gesture driver to the dictation controller. The closures capture `this`, so the
// environment must outlive the driver that holds them.
GestureDriver::Closures AppEnvironment::gestureClosures()
{
    GestureDriver::Closures closures;
    closures.deliver = [this](const std::vector<GestureAction>& actions) {
        dictation_->handle(actions);
        // The controller has handled the actions by now, so its state tells whether a start really
        // led to a recording. A start that did not take loads no models.
        const bool started = std::find(actions.begin(), actions.end(), GestureAction::start) != actions.end();
        if (!started || dictation_->state().kind != DictationState::Kind::recording) {
            return;
        }
        // Load the models while the user speaks, when they are there to load.
        auto id = SpeechRouter::model(settings_->language());
        // Same fallback as in speechModelID, but without downloads or an exception: if a model is
        // not ready, the warm-up is simply skipped.
        if (models_->states().count(id) == 0) {
            id = ModelID::whisper;
        }
        if (models_->isReady(id) && models_->isReady(ModelID::vad)) {
            warmUp(id);
        }
        // Independent of the speech models above. A cloud provider has nothing to load in advance.
        if (settings_->cleanupEnabled() && settings_->cleanupProvider() == CleanupProvider::local
            && models_->isReady(ModelID::cleanup)) {
            markUsed(ModelID::cleanup);
            spawnTask(mainExecutor_, [model = cleanupModel_]() -> asio::awaitable<void> { co_await model->prepare(); });
        }
    };
    closures.inProgress = [this] { return dictation_->isBusy(); };
    closures.canCancel = [this] { return dictation_->canCancel(); };
    closures.sleep = realSleeper();
    closures.now = [] {
        return std::chrono::duration<double>(ContinuousClock::now().time_since_epoch()).count();
    };
    return closures;
}

std::shared_ptr<TextInserting> AppEnvironment::makeInserter(std::shared_ptr<TextInserting> given)
{
    if (given) {
        return given;
    }
    if (desktop_) {
        // Owned by the desktop pieces, which live as long as the environment.
        return std::shared_ptr<TextInserting>(std::shared_ptr<void>(), desktop_->safeInserter.get());
    }
    return std::make_shared<ClipboardCopier>();
}

// Brings the hotkey monitor in line with the current permission. Calling it again without a change
// does nothing, so it suits a periodic check.
void AppEnvironment::refreshListening()
{
    if (!desktop_) {
        listening_ = false;
        return;
    }
    auto& hotkey = *desktop_->hotkey;
    const bool permitted = desktop_->canListen();
    if (permitted && !hotkey.isRunning()) {
        try {
            hotkey.start();
        } catch (const std::exception&) {
            // Tried again at the next check.
        }
    } else if (!permitted && hotkey.isRunning()) {
        hotkey.stop();
        // Once the monitor has stopped, the release of a held key no longer arrives. The gesture
        // state is therefore cleared and a running recording cancelled, which would otherwise wait
        // for that release.
        desktop_->gestures->reset();
        if (dictation_->state().kind == DictationState::Kind::recording) {
            dictation_->cancel();
        }
    }
    // Taken from the monitor and not from `permitted`, so a start that threw shows as not
    // listening.
    listening_ = hotkey.isRunning();
}

DictationDependencies AppEnvironment::dictationDependencies()
{
    DictationDependencies deps;
    deps.recorder = recorder_;
    deps.vad = dictationVAD_;
    deps.speechModel = [this](std::optional<Language> language) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
        // Comes before the stamps: when it throws ModelNotReady, neither model is marked as used.
        const auto id = speechModelID(language);
        markUsed(id);
        markUsed(ModelID::vad);
        co_return speechModelFor(id);
    };
    deps.cleanupModel = [this]() { return cleanupModel(); };
    deps.inserter = inserter_;
    deps.history = std::make_shared<HistoryStoreSaving>(*history_);
    // An unreadable vocabulary becomes an empty list, so the dictation goes on without it.
    deps.vocabulary = [this] {
        try {
            return vocabulary_->all();
        } catch (const std::exception& e) {
            logger.error("Reading the vocabulary failed: %s", e.what());
            return std::vector<VocabularyEntry> {};
        }
    };
    deps.settings = [this] {
        // Values are matched by position, in the same order as in AppSettings::dictationSettings.
        // The first two are both bools, so swapping them would still compile.
        return DictationSettings { settings_->spokenPunctuation(), settings_->cleanupEnabled(),
                                   settings_->deliveryMode(),      settings_->restoreClipboard(),
                                   settings_->language(),          settings_->retention() };
    };
    deps.frontmostApp = [this] { return frontmostApp(); };
    deps.now = [] { return std::chrono::system_clock::now(); };
    deps.sleep = realSleeper();
    return deps;
}

} // namespace corvane
