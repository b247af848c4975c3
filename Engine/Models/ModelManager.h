#pragma once

#include "Base/Clock.h"
#include "Base/NotificationCenter.h"
#include "Base/Task.h"
#include "Engine/Models/ManagedModel.h"
#include "Engine/Models/ModelID.h"
#include "Engine/Models/ModelState.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace corvane {

//! The one registry of the on-device models: publishes each model's state, runs downloads
//! and removals, and unloads models left unused for `idleTimeout`. It never loads a model
//! and decides nothing about which model is needed; the composition root asks it to
//! download, reports uses through `markUsed` and supplies the `inUse` rule.
//!
//! Lives on the main executor: every member is called there, and the awaitable ones are
//! awaited from tasks running there (they suspend only while awaiting an adapter). Attempt
//! numbers keep a stale download, refresh or progress report from overwriting newer state.
class ModelManager {
public:
    using Models = std::map<ModelID, std::shared_ptr<ManagedModel>>;
    using States = std::map<ModelID, ModelState>;
    //! Whether any model is in use now; run on the main executor.
    using InUse = std::function<bool()>;

    static constexpr Duration defaultIdleTimeout = std::chrono::seconds(300);
    //! How often the idle task checks.
    static constexpr Duration idleCheckPeriod = std::chrono::seconds(60);

    //! Every model starts `notDownloaded`; `freeMemoryWhenIdle` true; `inUse` always false;
    //! no uses, no attempts, no idle task. `clock` and `sleeper` drive the idle task.
    ModelManager(asio::any_io_executor mainExecutor, Models models, Duration idleTimeout = defaultIdleTimeout,
                 const Clock& clock = SystemClock::shared(), Sleeper sleeper = realSleeper());
    //! Stops the idle task; reports and results still on their way are dropped.
    ~ModelManager();
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    //! One entry per managed model.
    const States& states() const { return states_; }
    //! Called after every change of `states()` (never for a write of an equal table).
    [[nodiscard]] NotificationCenter::Token observeStates(std::function<void()> observer);
    //! True only when the model has an entry and it is exactly `ready`.
    bool isReady(ModelID id) const;

    //! Whether idle models may be unloaded; the composition root mirrors the user's setting.
    bool freeMemoryWhenIdle() const { return freeMemoryWhenIdle_; }
    void setFreeMemoryWhenIdle(bool free);
    //! Called when `freeMemoryWhenIdle()` changes value.
    [[nodiscard]] NotificationCenter::Token observeFreeMemoryWhenIdle(std::function<void()> observer);

    const InUse& inUse() const { return inUse_; }
    //! Replaces the in-use rule; an empty rule counts as "nothing in use".
    void setInUse(InUse inUse) { inUse_ = std::move(inUse); }

    //! Re-reads every model's files into its state; a running download keeps its state.
    asio::awaitable<void> refresh();
    //! Runs one download unless the model is downloading or ready; the outcome lands in
    //! `states()`, never as an error.
    asio::awaitable<void> download(ModelID id);
    //! `download` in a task of its own on the main executor.
    void startDownload(ModelID id);
    //! Unloads and deletes one model (not while it downloads); the outcome lands in `states()`.
    asio::awaitable<void> remove(ModelID id);

    //! Records a use at `at` (continuous clock), replacing an earlier one.
    void markUsed(ModelID id, Instant at);
    //! The last recorded use that the idle check has not consumed yet.
    std::optional<Instant> lastUsed(ModelID id) const;
    //! One idle check: unloads each model whose last use is at least `idleTimeout` before
    //! `now`, unless freeing memory is off or something is in use. A model unloads at most
    //! once per recorded use; its state stays as it is.
    asio::awaitable<void> unloadIdle(Instant now);
    //! Starts the periodic idle check (every `idleCheckPeriod`) once.
    void startIdleTask();

private:
    void setStates(States states);
    void setState(ModelID id, ModelState state);
    std::shared_ptr<ManagedModel> adapter(ModelID id) const;
    int attemptOf(ModelID id) const;
    ManagedModel::Progress progressFor(ModelID id, int token);

    asio::any_io_executor main_;
    States states_;
    bool freeMemoryWhenIdle_ = true;
    InUse inUse_;
    const Models models_;
    const Duration idleTimeout_;
    std::map<ModelID, Instant> lastUsed_;
    std::map<ModelID, int> attempts_;
    TaskHandle idleTask_;
    const Clock& clock_;
    const Sleeper sleeper_;
    NotificationCenter changes_;
    //! Expires with the manager; tasks and progress hops hold it weakly.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace corvane
