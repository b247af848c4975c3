/*
 * Builds the application's long-lived objects in dependency order, connects them through closures,
 * and then drives start-up, meetings and quitting. The constructor only wires; start() later reads
 * the model states, takes the instance lock and opens the first window. Work that outlives a call
 * runs as tasks on the main executor, and those that touch the environment after a suspension hold
 * a weak pointer to lifetime_ and check it first. Meetings pass through three gates in turn: model
 * states read, lock held, unfinished work recovered. The settings' change signal carries later
 * choices to the parts already built.
 */
#include "UI/App/AppEnvironment.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Base/WithTimeout.h"

#include <asio/post.hpp>

#include <QApplication>

#include <sys/stat.h>
#include "Engine/Generation/NotesModelChoice.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"
#include "Platform/X11/X11Compositor.h"
#include "UI/App/PostUpdateCheck.h"
#include "UI/App/ReadyCheckedVAD.h"
#include "UI/Kit/Theme.h"
#include "UI/App/ClipboardCopier.h"

namespace corvane {

namespace {
const Logger logger(LogCategory::app);
} // namespace

namespace {

// Reports the fallback through inMemory because the constructor's initializer list needs the
// database itself as the return value. The flag's member is declared before database_, so its
// default is already in place when this writes to it.
std::shared_ptr<AppDatabase> openDatabase(const AppPaths& paths, bool& inMemory)
{
    // The private folders first: the database would otherwise make the root with the
    // default mode.
    try {
        // A failure here is only logged: the folders may already exist, and the open below has its
        // own fallback.
        paths.createFolders();
    } catch (const std::exception& e) {
        logger.error("Creating app folders failed: %s", e.what());
    }
    auto opened = AppDatabase::openOrInMemory(paths.database());
    // A database comes back in both cases; a non-null error is what tells the in-memory one from
    // the one on disk.
    inMemory = opened.error != nullptr;
    if (inMemory) {
        logger.error("Opening the database failed, so history is in memory: %s", describe(opened.error).c_str());
    }
    return opened.database;
}

} // namespace

// Members are initialized in the order the class declares them, not the order written here, and
// many initializers read earlier members: paths_ feeds the database and the model folders,
// defaults_ feeds settings_, and settings_ supplies the hub endpoint. Moving a declaration in the
// header can therefore make an initializer read something not yet built. options.paths is moved
// from at once, so later code uses paths_.
AppEnvironment::AppEnvironment(asio::any_io_executor mainExecutor, Options options)
    : mainExecutor_(std::move(mainExecutor))
    , paths_(std::move(options.paths))
    , database_(openDatabase(paths_, databaseInMemory_))
    , history_(std::make_unique<HistoryStore>(database_))
    , meetingStore_(std::make_unique<MeetingStore>(database_))
    , vocabulary_(std::make_unique<VocabularyStore>(database_))
    , defaults_(std::make_unique<UserDefaults>(options.settingsFile))
    , settings_(std::make_unique<AppSettings>(*defaults_, options.physicalMemory))
    , speech_(SpeechModels::make(paths_, HubClient::Options { settings_->hubEndpoint() }))
    , whisper_(speech_.whisper)
    , vad_(std::make_shared<SileroVoiceActivity>(paths_.models() / "vad",
                                                 HubClient::Options { settings_->hubEndpoint() }))
    , speakers_(std::make_shared<SpeakerModels>(paths_.models() / "speakers", std::nullopt,
                                                SpeakerModels::Source { .hub = HubClient::Options { settings_->hubEndpoint() } }))
    , cleanupModel_(std::make_shared<MLXCleanupModel>(MLXCleanupModel::defaultModelID, paths_.models() / "cleanup",
                                                      std::chrono::seconds(5),
                                                      HubClient::Options { settings_->hubEndpoint() }))
    , notesModel_(std::make_shared<MLXCleanupModel>(NotesModelChoice::modelID(options.physicalMemory),
                                                    paths_.models() / "notes", std::chrono::seconds(5),
                                                    HubClient::Options { settings_->hubEndpoint() }))
    , models_(std::make_unique<ModelManager>(mainExecutor_, ModelManager::Models {
                                                                { ModelID::parakeetV3, speech_.parakeet },
                                                                { ModelID::whisper, whisper_ },
                                                                { ModelID::vad, vad_ },
                                                                { ModelID::speakers, speakers_ },
                                                                { ModelID::cleanup, cleanupModel_ },
                                                                { ModelID::notes, notesModel_ },
                                                            }))
    , keychain_(std::make_shared<KeychainStore>())
    , notesKeys_(std::make_unique<NotesKeyPresence>([keychain = keychain_](KeychainAccount account) {
        const auto key = keychain->read(account);
        // An entry that exists but is empty counts as no key.
        return key.has_value() && !key->empty();
    }))
    , http_(std::make_shared<HttpSession>())
    , pulse_(std::make_shared<PulseConnection>(options.audioServer))
    , recorder_(std::make_shared<AudioRecorder>(pulse_))
    , dictationVAD_(std::make_shared<ReadyCheckedVAD>(vad_, [this]() -> asio::awaitable<void> {
        // Called for its exception, not its result: it throws ModelNotReady while a needed model
        // is missing, which keeps dictation's speech finder from being used before the speech
        // model can be.
        speechModelID(settings_->language());
        co_return;
    }))
    , desktop_(buildDesktopInput(mainExecutor_, settings_->trigger(), gestureClosures(), [this] {
        // dictation_ is built after desktop_, so this closure must not be called until the
        // constructor is past both.
        const auto& state = dictation_->state();
        return state.kind == DictationState::Kind::recording ? std::optional(state.mode) : std::nullopt;
    }))
    , inserter_(makeInserter(std::move(options.inserter)))
    , dictation_(std::make_unique<DictationController>(mainExecutor_, dictationDependencies()))
{
    // Both checks are closures, so each call asks afresh. The typing check treats a missing
    // desktop_ as unavailable.
    permissions.microphone = [pulse = pulse_] { return pulse->connect(); };
    permissions.typing = [desktop = desktop_.get()] { return desktop && desktop->canType(); };
    models_->setFreeMemoryWhenIdle(settings_->freeMemoryWhenIdle());
    // The order of the three wirings matters: the final pass takes its files from meetings_, and
    // the notes ask meetings_ whether it is busy.
    meetings_ = std::make_unique<MeetingsWiring>(
        mainExecutor_, *settings_, *meetingStore_, *models_, paths_,
        meetingEngine());
    finalPass_ = std::make_unique<FinalPassWiring>(
        mainExecutor_, *settings_, *meetingStore_, *models_, meetings_->files(),
        meetingEngine());
    // Set only now because the runner belongs to finalPass_, which could not be built before
    // meetings_. This is the step that hands a finished meeting, by id, to the final pass.
    meetings_->finished = [runner = finalPass_->runner()](std::int64_t id) { return runner->enqueue(id); };
    finalPassRunner = runnerControl(finalPass_->runner());
    notes_ = std::make_unique<NotesWiring>(NotesWiring::Inputs {
        mainExecutor_, *settings_, *models_, [keychain = keychain_](KeychainAccount account) { return keychain->read(account); },
        *notesKeys_, http_, notesModel_, options.physicalMemory, *meetingStore_,
        [meetings = meetings_.get()] { return meetings->busy(); } });
    notesRunner = runnerControl(notes_->runner());
    // Local notes wait while a final pass runs.
    notes_->finalPassRunning = [finalPass = finalPass_.get()] { return finalPass->isRunning(); };
    if (desktop_) {
        // A recording the controller ended by itself leaves the gestures in step.
        dictation_->onAutoStop = [gestures = desktop_->gestures.get()] { gestures->reset(); };
        frontmostApp = [desktop = desktop_.get()] {
            const auto window = desktop->focusedApplication();
            if (!window) {
                return AppInfo {};
            }
            // The window's identifier stands in as the second value when the window has no WM
            // class.
            return AppInfo { window->identifier(), window->wmClass.empty() ? window->identifier() : window->wmClass };
        };
    }
    // Models stay loaded while a dictation records, transcribes or inserts, while a meeting
    // starts or records, and while the final pass or the notes have work.
    models_->setInUse([this] { return dictation_->isBusy() || meetingWorkPending(); });
    // Passing this as the context object makes Qt drop the connection when the environment is
    // destroyed.
    QObject::connect(settings_.get(), &AppSettings::changed, this, [this](AppSettings::Key key) {
        switch (key) {
        case AppSettings::Key::freeMemoryWhenIdle: models_->setFreeMemoryWhenIdle(settings_->freeMemoryWhenIdle()); break;
        case AppSettings::Key::appearance: applyAppearance(); break;
        case AppSettings::Key::onboardingCompleted:
        case AppSettings::Key::cleanupEnabled:
        // Each of these three settings can change which models are called for, so the choice is
        // made again.
        case AppSettings::Key::cleanupProvider: autoDownload(); break;
        case AppSettings::Key::microphoneUID:
            // Only once started: until then the dictation recorder keeps the default input.
            if (started_) {
                // The task owns the recorder and a copy of the chosen id, so it needs no lifetime
                // check: it never touches the environment.
                spawnTask(mainExecutor_, [recorder = recorder_, uid = settings_->microphoneUID()]() -> asio::awaitable<void> {
                    co_await recorder->setInput(uid);
                });
            }
            break;
        case AppSettings::Key::trigger:
            // A new dictate key ends a dictation that the old one started.
            if (desktop_ && !(desktop_->hotkey->trigger() == settings_->trigger())) {
                // Skipped when the trigger is equal to the one in use, so the gestures are not
                // reset for nothing.
                desktop_->hotkey->setTrigger(settings_->trigger());
                desktop_->gestures->reset();
            }
            // Stands outside the comparison above, so a running recording is cancelled even when
            // there is no desktop input.
            if (dictation_->state().kind == DictationState::Kind::recording) {
                dictation_->cancel();
            }
            break;
        default: break;
        }
        // Unlike the dictation recorder, meetings are told of the change whether or not start()
        // has run.
        if (key == AppSettings::Key::microphoneUID) {
            meetings_->microphoneChanged();
        }
    });
}

// The one test of pending meeting work, shared by model unloading and quit(), so that both agree
// on what must not be interrupted. A runner that is not set counts as idle.
bool AppEnvironment::meetingWorkPending() const
{
    const auto busy = [](const std::shared_ptr<RunnerControl>& runner) { return runner && runner->isRunning(); };
    return meetings_->busy() || busy(finalPassRunner) || busy(notesRunner);
}

MeetingEngine AppEnvironment::meetingEngine()
{
    // A weak pointer, so that the engine does not keep the token alive. The destructor drops the
    // token before any member goes, and from then on both closures throw Cancelled instead of
    // reaching through this or the raw store pointer.
    const std::weak_ptr<int> life = lifetime_;
    return MeetingEngine {
        vad_, speakers_,
        [this, life](const std::optional<Language>& language) {
            if (life.expired()) {
                throw Cancelled();
            }
            // Throws when a model is not ready, so the lines below mark models as used only when
            // both are there.
            const auto id = speechModelID(language);
            markUsed(id);
            markUsed(ModelID::vad);
            return speechModelFor(id);
        },
        [store = vocabulary_.get(), life] {
            if (life.expired()) {
                throw Cancelled();
            }
            return store->all();
        },
    };
}

AppEnvironment::~AppEnvironment()
{
    // Tasks are stopped and the token expired while every member still exists; member destruction
    // starts only after this body.
    listeningTask_.cancel();
    lifetime_.reset();
    // The pill reads the dictation controller to the end: it goes first.
    pill_.reset();
}

void AppEnvironment::applyAppearance()
{
    switch (settings_->appearance()) {
    // An empty value lifts an earlier forced choice, so the desktop's own appearance applies
    // again.
    case AppAppearance::system: Theme::forceAppearance(std::nullopt); break;
    case AppAppearance::light: Theme::forceAppearance(Appearance::light); break;
    case AppAppearance::dark: Theme::forceAppearance(Appearance::dark); break;
    }
}

void AppEnvironment::buildPill()
{
    // Windows need the GUI application; headless runs have none.
    if (pill_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Also taken when the pill already exists, and when there is no application object at all,
        // since the cast of null gives null.
        return;
    }
    // Must exist before the options below, which keep a raw pointer to it.
    appearance_ = std::make_unique<DesktopAppearance>();
    applyAppearance();
    // The closures hold this raw pointer, which is valid because the destructor drops the pill
    // before the controller.
    auto* controller = dictation_.get();
    PillSource source {
        [controller] { return controller->state(); },
        [controller] { return controller->bands(); },
        [controller] { return controller->recordingStartedAt(); },
        [controller](std::function<void()> observer) { controller->addObserver(std::move(observer)); },
    };
    PillPanelController::Options options;
    options.reduceMotion = [appearance = appearance_.get()] { return appearance->reduceMotion(); };
    // Without X11 both compositor hooks keep their defaults.
    if (desktop_ && desktop_->x11) {
        // Shared by the two closures below, which are its only owners once this block ends.
        auto compositor = std::make_shared<X11Compositor>(desktop_->x11);
        options.compositorRunning = [compositor] { return compositor->compositorRunning(); };
        options.blurBehind = [compositor](WId window, const std::vector<QRect>& region) {
            if (!compositor->blurBehindSupported()) {
                return;
            }
            std::vector<X11Compositor::Rect> rects;
            for (const auto& r : region) {
                // Qt's right and bottom edges are inclusive, so width and height are passed
                // instead: a rectangle from (10, 20) to (309, 59) becomes { 10, 20, 300, 40 }.
                rects.push_back({ r.x(), r.y(), r.width(), r.height() });
            }
            compositor->setBlurBehind(Window(window), rects);
        };
    }
    // Stopping or cancelling from the pill bypasses the dictate key, so the gestures have to be
    // told that the recording is over.
    const auto resetGestures = [this] {
        if (desktop_) {
            desktop_->gestures->reset();
        }
    };
    pill_ = std::make_unique<PillPanelController>(
        std::move(source), *settings_,
        [this, resetGestures] {
            dictation_->stop();
            resetGestures();
        },
        [this, resetGestures] {
            dictation_->cancel();
            resetGestures();
        },
        [this](DictationCard card) { handleCardAction(card); }, std::move(options));
}

void AppEnvironment::start()
{
    if (started_) {
        return;
    }
    // Set before anything else, so a repeated call returns above and microphone changes reach the
    // recorder from now on.
    started_ = true;
    try {
        // A failed purge is logged and start-up goes on; old entries then simply stay for this
        // run.
        history_->prune(settings_->retention(), std::chrono::system_clock::now());
    } catch (const std::exception& e) {
        logger.error("Purging history failed: %s", e.what());
    }
    // Model states are read from their folders off the start-up path; then the automatic
    // downloads and, with the database on disk, the single-instance lock. Idle models unload.
    spawnTask(mainExecutor_, [this, life = std::weak_ptr<int>(lifetime_)]() -> asio::awaitable<void> {
        // The environment can be destroyed during this wait, hence the check before any member is
        // touched.
        co_await models_->refresh();
        if (life.expired()) {
            co_return;
        }
        // Set before the two calls below; startMeeting() also refuses to take the lock until this
        // is true.
        modelsRefreshed_ = true;
        autoDownload();
        if (!databaseInMemory_) {
            takeInstanceLock();
        }
    });
    models_->startIdleTask();
    meetings_->watchSleep();
    // The dictate key is listened for whenever it can be heard; checked every 2 s.
    listeningTask_ = spawnTask(mainExecutor_, [this, life = std::weak_ptr<int>(lifetime_)]() -> asio::awaitable<void> {
        for (;;) {
            // The environment may be gone when a sleep ends (tests make and drop it).
            if (life.expired()) {
                co_return;
            }
            // Runs at once on the first pass, then after each sleep. Nothing suspends between the
            // check above and this call, so the environment cannot vanish in between.
            refreshListening();
            try {
                co_await sleepFor(std::chrono::seconds(2));
            } catch (...) {
                // Cancelling the task ends the sleep with an exception, which is the normal way
                // out of this loop.
                co_return;
            }
        }
    });
    // From here on the dictation recorder follows the chosen microphone.
    if (settings_->microphoneUID()) {
        // The settings handler ignores the microphone before start(), so an earlier choice is
        // applied here. With none chosen the recorder stays on the default input.
        spawnTask(mainExecutor_, [recorder = recorder_, uid = settings_->microphoneUID()]() -> asio::awaitable<void> {
            co_await recorder->setInput(uid);
        });
    }
    buildPill();
    // Onboarding until it is done and while the microphone or typing is unavailable; then
    // the main window on the first launch of a newer build, and otherwise no window, as the
    // tray leads in, except on a desktop without a tray host.
    updatedTo_ = PostUpdateCheck::noteLaunch(*settings_, PostUpdateCheck::currentBuild(), PostUpdateCheck::currentVersion());
    // The checks run left to right and stop at the first that fails, so the audio server is not
    // asked while onboarding is unfinished. With onboarding done, both permissions present, no
    // update and a tray host, neither branch opens a window.
    if (!settings_->onboardingCompleted() || !permissions.microphone() || !permissions.typing()) {
        openWindow("onboarding");
    } else if (updatedTo_ || !hasTrayHost()) {
        showMain(MainPage::home);
    }
    if (databaseInMemory_) {
        warnHistoryUnavailable();
    }
}

void AppEnvironment::takeInstanceLock()
{
    if (instanceLock_) {
        // Already held: returning here also keeps recovery from being started a second time.
        return;
    }
    instanceLock_ = paths_.lockInstance();
    if (!instanceLock_) {
        // Not final: startMeeting() tries again, so this copy can take over once the other has
        // quit.
        logger.info("Another copy of Corvane holds the meetings");
        return;
    }
    // Unfinished notes are queued again before unfinished meetings are taken up.
    spawnTask(mainExecutor_, [this, life = std::weak_ptr<int>(lifetime_)]() -> asio::awaitable<void> {
        // Waited for, so that the notes are queued before the final pass starts. The environment
        // may go meanwhile.
        co_await notes_->recover();
        if (life.expired()) {
            co_return;
        }
        finalPass_->recover();
        // Set last, because startMeeting() records only once unfinished work has been handed back.
        meetingsRecovered_ = true;
    });
}

void AppEnvironment::showMain(std::optional<MainPage> page)
{
    // The window is asked for first, so that the page request has a window to act on.
    openWindow("main");
    presentMain(page);
}

void AppEnvironment::reopen()
{
    // Looks only at the onboarding flag; unlike start(), it does not check the permissions again.
    if (settings_->onboardingCompleted()) {
        showMain(std::nullopt);
    } else {
        openWindow("onboarding");
    }
}

QuitReply AppEnvironment::quit()
{
    // Tested before the pending work: if the work has ended but terminate() has not run yet, a
    // second request still gets terminateLater and starts no second wind-down.
    if (quitting_) {
        return QuitReply::terminateLater;
    }
    auto& controller = meetings_->controller();
    if (!meetingWorkPending()) {
        return QuitReply::terminateNow;
    }
    quitting_ = true;
    // Everything the wind-down touches is its own: after the bound the application ends
    // while the losers may still run.
    std::function<asio::awaitable<void>()> windDown =
        [main = mainExecutor_, controller = controller.shared_from_this(), finalPass = finalPassRunner,
         notes = notesRunner]() -> asio::awaitable<void> {
        // Carries the outcome of the separately spawned stop to the wait at the end. The stop runs
        // beside the cancellations: if it takes 1.5 s and each runner 0.5 s, the whole takes about
        // 1.5 s, while one after another they would need 2.5 s and exceed the 2 s bound.
        auto stopped = SharedResult<bool>::make();
        spawnTask(
            main,
            [controller, stopped]() -> asio::awaitable<void> {
                co_await controller->stop(MeetingStopReason::quit);
                stopped->succeed(true);
            },
            [stopped](std::exception_ptr error) {
                // On success the result is already set and error is null. Without passing a
                // failure on, the wait below would last until the timeout.
                if (error) {
                    stopped->fail(error);
                }
            });
        if (finalPass) {
            co_await finalPass->cancel();
        }
        if (notes) {
            co_await notes->cancel();
        }
        co_await stopped->wait();
    };
    // terminate is copied now, so the task needs nothing from the environment; the application
    // must have installed its own before quit() is called.
    spawnTask(mainExecutor_, [windDown, terminate = terminate]() -> asio::awaitable<void> {
        try {
            co_await withTimeout<void>(quitBound, windDown);
        } catch (const TimedOut&) {
            logger.info("Quitting without waiting longer for the meeting and the runners");
        } catch (const std::exception& e) {
            logger.error("Winding down for quit failed: %s", e.what());
        }
        // Outside the try block, so the application ends after a clean wind-down, a timeout or a
        // logged error alike.
        terminate();
    });
    return QuitReply::terminateLater;
}

asio::awaitable<void> AppEnvironment::startMeeting(bool select, bool firstMeeting)
{
    // Tries the lock again in case the copy that held it at start-up has quit. Before the model
    // states are read this is left to start-up.
    if (!databaseInMemory_ && modelsRefreshed_) {
        takeInstanceLock();
    }
    if (databaseInMemory_) {
        warnHistoryUnavailable();
        co_return;
    }
    // A shared pointer keeps the controller alive across the wait below, even if the environment
    // is destroyed.
    auto controller = meetings_->controller().shared_from_this();
    const auto idle = [&controller] { return controller->state().kind == MeetingController::State::Case::idle; };
    if (modelsRefreshed_) {
        if (!instanceLock_) {
            alert("Corvane is already running. Quit the other copy to record meetings.");
            co_return;
        }
        // If the lock was taken only just above, recovery may still be running. The call then
        // falls through to the end and starts nothing.
        if (meetingsRecovered_ && idle()) {
            const std::weak_ptr<int> life = lifetime_;
            co_await controller->start();
            if (life.expired()) {
                co_return;
            }
            const auto& state = controller->state();
            if (state.kind == MeetingController::State::Case::recording) {
                // Only a start that reached recording is remembered; a refused one leaves the
                // previous id in place.
                lastMeetingID_ = state.meetingID;
                if (firstMeeting) {
                    showMain(MainPage::meetings);
                }
            } else if (controller->notice()) {
                // A refused or failed start explains itself on the meetings page.
                showMain(MainPage::meetings);
            }
            co_return;
        }
    }
    // Reached when the model states or the recovery are still pending, or a meeting is already
    // under way; in that last case nothing is shown.
    if (select && idle()) {
        showMain(MainPage::meetings);
    }
}

void AppEnvironment::toggleMeeting()
{
    auto controller = meetings_->controller().shared_from_this();
    // Any state but idle counts as running, so a meeting that is still starting is stopped too.
    if (controller->state().kind != MeetingController::State::Case::idle) {
        spawnTask(mainExecutor_, [controller]() -> asio::awaitable<void> { co_await controller->stop(MeetingStopReason::user); });
        return;
    }
    spawnTask(mainExecutor_, [this, life = std::weak_ptr<int>(lifetime_)]() -> asio::awaitable<void> {
        // The task may first run after the environment is gone, so the check comes before the
        // member call.
        if (life.expired()) {
            co_return;
        }
        // With select false, a start that is still waiting for its gates opens no page; with
        // firstMeeting true, a successful one opens the meetings page.
        co_await startMeeting(false, true);
    });
}

} // namespace corvane
