/*
 * Keeps a state per on-device model and drives checking, downloading, removing and idle unloading
 * through the model adapters. The operations are coroutines that may suspend inside an adapter, so
 * afterwards they test a weak pointer to the manager's lifetime before touching members. A
 * per-model attempt number, raised by downloads and removals, lets late results and progress
 * reports be recognised as stale. State changes end in one setter that notifies observers when the
 * map really differs. Recorded use times feed the idle check, which a background task repeats.
 */
#include "Engine/Models/ModelManager.h"

#include "Base/Error.h"
#include "Base/Log.h"

#include <asio/post.hpp>

#include <vector>

namespace corvane {

namespace {

const Logger log(LogCategory::app);

const std::string statesChanged = "states";
const std::string freeMemoryChanged = "freeMemoryWhenIdle";

//! The text a failed state shows: the error's own description.
std::string userFacingDescription(std::exception_ptr error)
{
    // Cancellation gets a fixed text; other errors describe themselves.
    if (isCancellation(error)) {
        return "The operation was cancelled.";
    }
    return describe(error);
}

//! `unload()` never fails by contract; an adapter that throws anyway must not stop a removal
//! or an idle check.
asio::awaitable<void> unloadQuietly(std::shared_ptr<ManagedModel> model, ModelID id)
{
    try {
        co_await model->unload();
    } catch (...) {
        log.error("Unloading the model %s failed: %s", rawValue(id).data(), describe(std::current_exception()).c_str());
    }
}

} // namespace

// Seeds a state for each model, so states_.at(id) finds an entry once adapter(id) has confirmed
// the model. Until refresh() has looked at the files, they count as not downloaded.
ModelManager::ModelManager(asio::any_io_executor mainExecutor, Models models, Duration idleTimeout, const Clock& clock,
                           Sleeper sleeper)
    : main_(std::move(mainExecutor)), inUse_([] { return false; }), models_(std::move(models)),
      idleTimeout_(idleTimeout), clock_(clock), sleeper_(std::move(sleeper))
{
    for (const auto& entry : models_) {
        states_.emplace(entry.first, ModelState::notDownloaded());
    }
}

ModelManager::~ModelManager()
{
    // Expires the weak pointers first, so a coroutine or progress report that resumes later
    // returns before using the destroyed manager.
    lifetime_.reset();
    idleTask_.cancel();
}

NotificationCenter::Token ModelManager::observeStates(std::function<void()> observer)
{
    return changes_.observe(statesChanged, [observer = std::move(observer)](const Notification&) { observer(); });
}

NotificationCenter::Token ModelManager::observeFreeMemoryWhenIdle(std::function<void()> observer)
{
    return changes_.observe(freeMemoryChanged, [observer = std::move(observer)](const Notification&) { observer(); });
}

bool ModelManager::isReady(ModelID id) const
{
    const auto found = states_.find(id);
    return found != states_.end() && found->second.is(ModelState::Kind::ready);
}

void ModelManager::setFreeMemoryWhenIdle(bool free)
{
    if (free == freeMemoryWhenIdle_) {
        return;
    }
    freeMemoryWhenIdle_ = free;
    changes_.post(freeMemoryChanged, this);
}

void ModelManager::setStates(States states)
{
    if (states == states_) {
        return;
    }
    // Stored before the notification, so observers that read the states see the new ones.
    states_ = std::move(states);
    changes_.post(statesChanged, this);
}

void ModelManager::setState(ModelID id, ModelState state)
{
    // Edits a copy so that setStates can compare whole maps; setting an equal state again notifies
    // nobody.
    States next = states_;
    next.insert_or_assign(id, std::move(state));
    setStates(std::move(next));
}

std::shared_ptr<ManagedModel> ModelManager::adapter(ModelID id) const
{
    const auto found = models_.find(id);
    return found == models_.end() ? nullptr : found->second;
}

// Zero means no attempt yet, so the first download gets token 1.
int ModelManager::attemptOf(ModelID id) const
{
    const auto found = attempts_.find(id);
    return found == attempts_.end() ? 0 : found->second;
}

asio::awaitable<void> ModelManager::refresh()
{
    const std::weak_ptr<int> alive = lifetime_;
    for (const auto& [id, model] : models_) {
        const auto found = attempts_.find(id);
        // Remembers the attempt before suspending. If it was 1 and a removal makes it 2 while the
        // files are checked, the answer may describe the old files and is dropped below.
        const std::optional<int> before = found == attempts_.end() ? std::nullopt : std::optional<int>(found->second);
        bool downloaded = false;
        try {
            downloaded = co_await model->isDownloaded();
        } catch (...) {
            log.error("Checking the files of the model %s failed: %s", rawValue(id).data(),
                      describe(std::current_exception()).c_str());
            // A failed check leaves the model's state as it was and moves on to the next.
            continue;
        }
        if (alive.expired()) {
            co_return;
        }
        const auto now = attempts_.find(id);
        const std::optional<int> after = now == attempts_.end() ? std::nullopt : std::optional<int>(now->second);
        // The second test covers a download that was already running when the check began: its
        // attempt number has not changed, but its state must stay.
        if (after != before || states_.at(id).is(ModelState::Kind::downloading)) {
            continue;
        }
        setState(id, downloaded ? ModelState::ready() : ModelState::notDownloaded());
    }
}

ManagedModel::Progress ModelManager::progressFor(ModelID id, int token)
{
    // Called from any thread: each report hops to the main executor in a task of its own,
    // and those run in the order they were posted.
    return [alive = std::weak_ptr<int>(lifetime_), self = this, executor = main_, id, token](double fraction) {
        asio::post(executor, [alive, self, id, token, fraction] {
            if (alive.expired() || self->attemptOf(id) != token) {
                // The lifetime test must come first, since attemptOf reads members. A report
                // carrying token 1 is ignored once attempt 2 has begun.
                return;
            }
            if (!self->states_.at(id).is(ModelState::Kind::downloading)) {
                return; // the outcome is in already
            }
            self->setState(id, ModelState::downloading(fraction));
        });
    };
}

asio::awaitable<void> ModelManager::download(ModelID id)
{
    const std::weak_ptr<int> alive = lifetime_;
    const auto model = adapter(id);
    if (!model) {
        co_return;
    }
    // This reference is good only up to the setState below, which replaces the whole map.
    const ModelState& current = states_.at(id);
    if (current.is(ModelState::Kind::downloading) || current.is(ModelState::Kind::ready)) {
        co_return;
    }
    // The token and the downloading state are both set before the first suspension, so a second
    // call meanwhile returns at the check above.
    const int token = attemptOf(id) + 1;
    attempts_[id] = token;
    setState(id, ModelState::downloading(0));

    std::exception_ptr failure;
    // Named, not a temporary inside the co_await: g++ 12 mishandles such temporaries.
    ManagedModel::Progress progress = progressFor(id, token);
    try {
        co_await model->download(std::move(progress));
    } catch (...) {
        // Held rather than handled here, so that the staleness test below covers failure and
        // success alike.
        failure = std::current_exception();
    }
    if (alive.expired() || attemptOf(id) != token) {
        co_return;
    }
    if (failure) {
        log.error("Downloading the model %s failed: %s", rawValue(id).data(), describe(failure).c_str());
        setState(id, ModelState::failed(userFacingDescription(failure)));
    } else {
        setState(id, ModelState::ready());
    }
}

void ModelManager::startDownload(ModelID id)
{
    spawnTask(main_, [alive = std::weak_ptr<int>(lifetime_), this, id]() -> asio::awaitable<void> {
        // The task may start after the manager is gone, so the check precedes the member call.
        if (!alive.expired()) {
            co_await download(id);
        }
    });
}

asio::awaitable<void> ModelManager::remove(ModelID id)
{
    const std::weak_ptr<int> alive = lifetime_;
    const auto model = adapter(id);
    if (!model || states_.at(id).is(ModelState::Kind::downloading)) {
        co_return;
    }
    // Raising the attempt makes a refresh already in flight discard its answer, which could
    // predate the deletion.
    attempts_[id] = attemptOf(id) + 1;
    co_await unloadQuietly(model, id);
    if (alive.expired()) {
        co_return;
    }
    // With no recorded use, the idle check passes over the removed model until it is marked used
    // again.
    lastUsed_.erase(id);

    std::exception_ptr failure;
    try {
        co_await model->remove();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        co_return;
    }
    if (failure) {
        log.error("Removing the model %s failed: %s", rawValue(id).data(), describe(failure).c_str());
        setState(id, ModelState::failed(userFacingDescription(failure)));
    } else {
        setState(id, ModelState::notDownloaded());
    }
}

void ModelManager::markUsed(ModelID id, Instant at)
{
    lastUsed_.insert_or_assign(id, at);
}

std::optional<Instant> ModelManager::lastUsed(ModelID id) const
{
    const auto found = lastUsed_.find(id);
    return found == lastUsed_.end() ? std::nullopt : std::optional<Instant>(found->second);
}

asio::awaitable<void> ModelManager::unloadIdle(Instant now)
{
    const std::weak_ptr<int> alive = lifetime_;
    // The ids are copied because lastUsed_ may change while an unload is suspended, which could
    // invalidate an iterator over it.
    std::vector<ModelID> used;
    for (const auto& entry : lastUsed_) {
        used.push_back(entry.first);
    }
    // Everything is read again for each id: an unload before it may have suspended.
    for (const ModelID id : used) {
        if (!freeMemoryWhenIdle_ || (inUse_ && inUse_())) {
            continue;
        }
        const auto found = lastUsed_.find(id);
        // Reaching the timeout exactly counts as idle: with a timeout of 300 seconds, 299 keeps
        // the model and 300 unloads it.
        if (found == lastUsed_.end() || now - found->second < idleTimeout_) {
            continue;
        }
        // Erased before the unload suspends, so a use marked meanwhile is kept, and later checks
        // skip the model until it is used again.
        lastUsed_.erase(found);
        if (const auto model = adapter(id)) {
            co_await unloadQuietly(model, id);
            if (alive.expired()) {
                co_return;
            }
        }
    }
}

void ModelManager::startIdleTask()
{
    // Repeated calls keep the existing task instead of starting a second loop.
    if (idleTask_) {
        return;
    }
    // The task owns its sleeper: it may outlive the manager until its next wake-up.
    idleTask_ = spawnTask(main_, [alive = std::weak_ptr<int>(lifetime_), this, sleep = sleeper_]() -> asio::awaitable<void> {
        while (!co_await isTaskCancelled()) {
            try {
                co_await sleep(idleCheckPeriod);
            } catch (...) {
                // A failed or interrupted sleep does not end the task; cancellation ends it above.
            }
            // Tested after the sleep, because the manager may have been destroyed during it and
            // the next line reads its members.
            if (alive.expired()) {
                co_return;
            }
            co_await unloadIdle(clock_.now());
        }
    });
}

} // namespace corvane
