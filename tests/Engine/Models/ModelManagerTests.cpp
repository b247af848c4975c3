/*
 * Checks when ModelManager unloads idle models and when it notifies observers, without network
 * transfers or real waiting. The manager gets a manual clock and its sleeper, so time passes only
 * when a test advances it, while the direct idle checks are handed the time to judge by. The
 * adapters count their unloads, and the tests compare these counts with the recorded last uses.
 * Coroutines progress only while the io_context is run, so a test that moves the clock must run it
 * afterwards.
 */
#include "Base/ManualClock.h"
#include "Base/Task.h"
#include "Engine/Models/ModelManager.h"
#include "tests/support/HubBackedModel.h"
#include "tests/support/ModelStatePrinting.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Models whose files live in a temporary folder; nothing is downloaded here, so their hub
// is never asked.
struct IdleFixture : ::testing::Test {
    asio::io_context io;
    test::TempDir dir;
    ManualClock clock;
    std::map<ModelID, std::shared_ptr<test::HubBackedModel>> adapters;
    const Instant t0 = clock.now();

    ModelManager::Models models(std::vector<ModelID> ids)
    {
        ModelManager::Models table;
        for (const auto id : ids) {
            auto adapter = std::make_shared<test::HubBackedModel>(dir / std::string(rawValue(id)), "corvane-tests/unused",
                                                                  "http://127.0.0.1:1");
            // A later makeManager call replaces the adapter of the same id, so the unload counts
            // start again for each manager. The table tests, which build one per row, rely on
            // this.
            adapters[id] = adapter;
            table[id] = adapter;
        }
        return table;
    }

    std::unique_ptr<ModelManager> makeManager(std::vector<ModelID> ids = { ModelID::vad, ModelID::cleanup })
    {
        // The idle timeout is the default one, so the 300 s limit expected below is the manager's
        // own constant and must change with it.
        return std::make_unique<ModelManager>(io.get_executor(), models(ids), ModelManager::defaultIdleTimeout, clock,
                                              clock.sleeper());
    }

    void run(std::function<asio::awaitable<void>()> operation)
    {
        bool done = false;
        spawnTask(io.get_executor(), std::move(operation), [&](std::exception_ptr) { done = true; });
        ASSERT_TRUE(test::runUntil(io, [&] { return done; }));
    }

    // Throws for an id that no manager of this test was built with.
    int unloads(ModelID id) { return adapters.at(id)->unloads(); }
};

} // namespace

TEST_F(IdleFixture, FreshManagerHasEveryModelNotDownloadedAndIgnoresUnknownIDs)
{
    auto all = makeManager({ allModelIDs.begin(), allModelIDs.end() });
    ASSERT_EQ(all->states().size(), 6u);
    for (const auto id : allModelIDs) {
        EXPECT_EQ(all->states().at(id), ModelState::notDownloaded()) << rawValue(id);
        EXPECT_FALSE(all->isReady(id)) << rawValue(id);
    }
    EXPECT_TRUE(all->freeMemoryWhenIdle());
    // inUse() returns a function, which the second pair of parentheses calls. Until one is set, it
    // answers that nothing is in use.
    EXPECT_FALSE(all->inUse()());

    // This manager knows only one model. Operations on another id must neither fail the test, nor
    // add a table entry, nor notify the observer.
    auto some = makeManager({ ModelID::vad });
    int changes = 0;
    auto token = some->observeStates([&] { ++changes; });
    run([&] { return some->download(ModelID::whisper); });
    run([&] { return some->remove(ModelID::whisper); });
    some->markUsed(ModelID::whisper, t0);
    run([&] { return some->unloadIdle(t0 + 1h); });
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(some->states().size(), 1u);
    EXPECT_FALSE(some->isReady(ModelID::whisper));
}

TEST_F(IdleFixture, IdleCheckUnloadsOnceTheTimeoutHasPassedAndNotBefore)
{
    struct Case {
        Duration elapsed;
        bool unloads;
    };
    // The rows sit around the 300 s limit, which is inclusive: a use 299.9 s old keeps the model,
    // and one exactly 300 s old unloads it.
    for (const auto& c : std::vector<Case> { { 299'900ms, false }, { 300s, true }, { 301s, true } }) {
        SCOPED_TRACE(std::chrono::duration<double>(c.elapsed).count());
        auto manager = makeManager();
        manager->markUsed(ModelID::vad, t0);
        run([&] { return manager->unloadIdle(t0 + c.elapsed); });
        EXPECT_EQ(unloads(ModelID::vad), c.unloads ? 1 : 0);
        // Unloading also forgets the use, which is what keeps a later check from unloading the
        // same model again.
        EXPECT_EQ(manager->lastUsed(ModelID::vad).has_value(), !c.unloads);
        EXPECT_EQ(unloads(ModelID::cleanup), 0) << "never marked used, never unloaded";

        // One recorded use unloads at most once.
        run([&] { return manager->unloadIdle(t0 + 1h); });
        EXPECT_EQ(unloads(ModelID::vad), 1);
        EXPECT_EQ(unloads(ModelID::cleanup), 0);
        EXPECT_EQ(manager->states().at(ModelID::vad), ModelState::notDownloaded()) << "unloading changes no state";
    }
}

TEST_F(IdleFixture, NothingUnloadsWhileMemoryIsKeptOrAModelIsInUse)
{
    struct Case {
        const char* name;
        bool freeMemory;
        bool inUse;
    };
    // Each row has just one obstacle, so either must be enough by itself to stop the unloading.
    for (const auto& c : std::vector<Case> { { "free memory off", false, false }, { "in use", true, true } }) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager();
        bool busy = c.inUse;
        manager->setFreeMemoryWhenIdle(c.freeMemory);
        // The function reads the local variable by reference, so setting it to false later takes
        // effect without registering the function again.
        manager->setInUse([&] { return busy; });
        manager->markUsed(ModelID::vad, t0);
        manager->markUsed(ModelID::cleanup, t0);

        run([&] { return manager->unloadIdle(t0 + 1h); });
        EXPECT_EQ(unloads(ModelID::vad) + unloads(ModelID::cleanup), 0);
        EXPECT_TRUE(manager->lastUsed(ModelID::vad));
        EXPECT_TRUE(manager->lastUsed(ModelID::cleanup));

        // The kept uses still count once unloading is allowed again.
        busy = false;
        manager->setFreeMemoryWhenIdle(true);
        run([&] { return manager->unloadIdle(t0 + 1h); });
        EXPECT_EQ(unloads(ModelID::vad), 1);
        EXPECT_EQ(unloads(ModelID::cleanup), 1);
    }
}

TEST_F(IdleFixture, IdleTaskChecksEveryMinuteSurvivesFailedSleepsAndEndsWithTheManager)
{
    auto manager = makeManager();
    manager->markUsed(ModelID::vad, t0);
    manager->startIdleTask();
    // The second call must not add a task, which would show as a second pending sleep.
    manager->startIdleTask();
    ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() > 0; }));
    // Gives a second task, if there were one, the chance to reach its sleep before they are
    // counted.
    io.restart();
    io.poll();
    EXPECT_EQ(clock.pendingSleeps(), 1u) << "two idle tasks";

    // Moves the clock by one check period and runs the woken task until it sleeps again, by which
    // time its check is over.
    const auto tick = [&] {
        clock.advance(ModelManager::idleCheckPeriod);
        io.restart();
        io.poll();
        ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 1; }));
    };
    // Four periods of a minute make the use 240 s old, still below the 300 s limit.
    for (int minute = 1; minute <= 4; ++minute) {
        tick();
        EXPECT_EQ(unloads(ModelID::vad), 0) << "after " << minute << " minutes";
    }
    // The clock does not advance here, so the use is still 240 s old and the fifth period brings
    // it to exactly 300 s.
    clock.failSleeps();
    io.restart();
    io.poll();
    ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 1; })) << "a failed sleep ended the task";
    EXPECT_EQ(unloads(ModelID::vad), 0);

    tick(); // 300 s after the use
    EXPECT_EQ(unloads(ModelID::vad), 1);

    manager.reset();
    // The sleep ends through the io_context, so it has to run once more after the manager is gone.
    EXPECT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 0; }));
}

TEST_F(IdleFixture, ObserversHearOnlyRealChanges)
{
    auto manager = makeManager();
    int stateChanges = 0;
    int settingChanges = 0;
    auto states = manager->observeStates([&] { ++stateChanges; });
    auto setting = manager->observeFreeMemoryWhenIdle([&] { ++settingChanges; });

    // The setting is on from the start, so this changes nothing and must stay silent. Of the two
    // calls with false below, only the first counts.
    manager->setFreeMemoryWhenIdle(true);
    EXPECT_EQ(settingChanges, 0);
    manager->setFreeMemoryWhenIdle(false);
    manager->setFreeMemoryWhenIdle(false);
    EXPECT_EQ(settingChanges, 1);

    run([&] { return manager->refresh(); }); // nothing on disk: the same table again
    EXPECT_EQ(stateChanges, 0);
}
