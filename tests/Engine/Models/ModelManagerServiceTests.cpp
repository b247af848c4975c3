/*
 * Runs a real ModelManager against a loopback hub and checks which states its observers see and
 * what ends up on disk. The fixture offers one small model on the server, and its observer appends
 * the current state to a list at each announcement. Operations are coroutines on one io_context,
 * which moves only while a test runs it, so a test can stop the hub or a check halfway and start
 * another operation in between. Tests that look at part of the history clear the list first.
 */
#include "Base/Task.h"
#include "Engine/Hub/InstallMarker.h"
#include "Engine/Models/ModelManager.h"
#include "tests/support/HubBackedModel.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/ModelStatePrinting.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace corvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string repo = "corvane-tests/tiny";

// Downloads of one model (`cleanup`) from the loopback hub, watched through the manager's
// state table as the interface watches it.
struct ManagerFixture : ::testing::Test {
    asio::io_context io;
    test::TempDir dir;
    test::HubTestServer server;
    // Longer than the 50'000 at which one test stalls this file, so the stall comes before the
    // transfer is complete.
    const std::string weights = test::patternBytes(200'000);
    std::shared_ptr<test::HubBackedModel> model;
    std::unique_ptr<ModelManager> manager;
    std::vector<ModelState> seen;
    // Declared last and so destroyed first, while the manager and the list that its callback uses
    // still exist.
    NotificationCenter::Token observation;

    ManagerFixture()
    {
        server.addFile(repo, "config.json", R"({"model_type":"tiny"})");
        server.addFile(repo, "model.safetensors", weights);
        model = std::make_shared<test::HubBackedModel>(dir / "cleanup", repo, server.endpoint());
        manager = std::make_unique<ModelManager>(io.get_executor(), ModelManager::Models { { ModelID::cleanup, model } });
        // Registered after the manager is stored, because the callback reads the state through
        // that pointer. It records the state at the time of the call, as the announcement itself
        // carries none.
        observation = manager->observeStates([this] { seen.push_back(state()); });
    }

    ModelState state() const { return manager->states().at(ModelID::cleanup); }

    //! Runs one operation of the manager on the main executor to its end.
    void run(std::function<asio::awaitable<void>()> operation)
    {
        bool done = false;
        // The exception is dropped, so a failed operation counts as finished too. Tests read its
        // outcome from the state table.
        spawnTask(io.get_executor(), std::move(operation), [&](std::exception_ptr) { done = true; });
        ASSERT_TRUE(test::runUntil(io, [&] { return done; }, 10s));
    }
    void download()
    {
        run([this] { return manager->download(ModelID::cleanup); });
    }

    // Counts requests for file lists. A download that runs asks for one, so the number shows how
    // many calls really went to the hub.
    std::size_t listings() const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.path.rfind("/api/models/", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    //! Lets posted progress reports run.
    void drain()
    {
        // An io_context that has run out of work stays stopped, and poll would return at once
        // without this restart.
        io.restart();
        io.poll();
    }
};

std::string readFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, which differs from the weights and so
    // fails the comparison.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST_F(ManagerFixture, TwoDownloadRequestsRunOneDownloadThatRisesToReady)
{
    // Both calls come before the io_context runs again, so the second is made before the first
    // download can have finished.
    manager->startDownload(ModelID::cleanup);
    manager->startDownload(ModelID::cleanup);
    ASSERT_TRUE(test::runUntil(io, [&] { return manager->isReady(ModelID::cleanup); }, 10s));
    drain();

    EXPECT_EQ(listings(), 1u);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), ModelState::downloading(0));
    EXPECT_EQ(seen.back(), ModelState::ready());
    // The last entry is left out because it is ready and not downloading. With the states 0, 0.5
    // and ready only index 1 is checked, against index 0; with just two entries the loop does not
    // run.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].is(ModelState::Kind::downloading)) << i;
        EXPECT_LE(seen[i - 1].fraction(), seen[i].fraction()) << i;
        EXPECT_LE(seen[i].fraction(), 1.0);
        EXPECT_NE(seen[i - 1], seen[i]) << "an unchanged table was announced";
    }
    EXPECT_EQ(readFile(model->repositoryFolder() / "model.safetensors"), weights);
    EXPECT_TRUE(InstallMarker::exists(model->repositoryFolder()));

    // Another manager over the same folder finds the files on its first refresh.
    auto again = std::make_shared<test::HubBackedModel>(dir / "cleanup", repo, server.endpoint());
    // The new manager has a table of its own, which says "not downloaded" until a refresh has
    // asked the model, even though the files are there.
    ModelManager second(io.get_executor(), { { ModelID::cleanup, again } });
    EXPECT_EQ(second.states().at(ModelID::cleanup), ModelState::notDownloaded());
    run([&] { return second.refresh(); });
    EXPECT_TRUE(second.isReady(ModelID::cleanup));
}

TEST_F(ManagerFixture, ReadyModelIsNotFetchedAgainAndALateReportChangesNothing)
{
    download();
    ASSERT_EQ(state(), ModelState::ready());
    // From here on the list must stay empty: neither the second download nor the late report may
    // announce anything.
    seen.clear();

    download();
    EXPECT_EQ(listings(), 1u);

    // A report of the finished attempt that arrives from another thread after its outcome.
    std::thread([report = model->lastProgress()] { report(0.4); }).join();
    // Work that the report queued on the io_context runs here. Without this step the checks below
    // could pass before the report had any effect.
    drain();
    EXPECT_EQ(state(), ModelState::ready());
    EXPECT_TRUE(seen.empty());
}

TEST_F(ManagerFixture, FailedDownloadShowsTheHubsMessageAndARetryStartsOver)
{
    server.setListingStatus(repo, 404);
    download();
    EXPECT_EQ(state(), ModelState::failed("The model corvane-tests/tiny was not found on the model hub (HTTP 404)."));
    EXPECT_FALSE(InstallMarker::exists(model->repositoryFolder()));

    // The files are absent, so a refresh turns the failure into "not downloaded".
    run([this] { return manager->refresh(); });
    EXPECT_EQ(state(), ModelState::notDownloaded());

    // Status 0 takes the forced 404 away, so the hub answers normally again.
    server.setListingStatus(repo, 0);
    seen.clear();
    download();
    ASSERT_FALSE(seen.empty());
    // The list was cleared before the retry, so its front is the first state of the new attempt
    // and not one left from the failed one.
    EXPECT_EQ(seen.front(), ModelState::downloading(0));
    EXPECT_EQ(state(), ModelState::ready());
}

TEST_F(ManagerFixture, RefreshAndRemoveLeaveARunningDownloadAlone)
{
    server.script(repo, "model.safetensors", { .stallAfter = 50'000 });
    manager->startDownload(ModelID::cleanup);
    // Waits until the hub holds the transfer, so the download is certainly unfinished when the
    // refresh and the removal come.
    ASSERT_TRUE(test::runUntil(io, [&] { return server.stalled() > 0; }, 10s));

    run([this] { return manager->refresh(); });
    EXPECT_TRUE(state().is(ModelState::Kind::downloading)) << testing::PrintToString(state());
    run([this] { return manager->remove(ModelID::cleanup); });
    EXPECT_TRUE(state().is(ModelState::Kind::downloading)) << testing::PrintToString(state());
    // The removal must have no side effects either: the model stays loaded and its folder, which
    // the download is writing to, stays in place.
    EXPECT_EQ(model->unloads(), 0);
    EXPECT_TRUE(fs::exists(model->directory()));

    server.release();
    ASSERT_TRUE(test::runUntil(io, [&] { return manager->isReady(ModelID::cleanup); }, 10s));
    EXPECT_EQ(readFile(model->repositoryFolder() / "model.safetensors"), weights);
}

TEST_F(ManagerFixture, RemoveUnloadsDeletesAndForgetsTheLastUse)
{
    download();
    // Records a use, so that the check for a forgotten one after the removal has something to
    // prove.
    manager->markUsed(ModelID::cleanup, ContinuousClock::now());

    run([this] { return manager->remove(ModelID::cleanup); });

    EXPECT_EQ(state(), ModelState::notDownloaded());
    EXPECT_EQ(model->unloads(), 1);
    EXPECT_FALSE(manager->lastUsed(ModelID::cleanup));
    EXPECT_FALSE(fs::exists(model->directory()));

    download();
    EXPECT_EQ(state(), ModelState::ready());
}

// A refresh that asked before a download finished must not put its stale answer over the
// download's outcome.
TEST_F(ManagerFixture, RefreshOfAnOlderAttemptIsDropped)
{
    model->holdChecks(true);
    bool refreshed = false;
    // Started without run(), which would wait for the refresh to end. It cannot end while the
    // checks are held, and the test would never reach the download.
    spawnTask(io.get_executor(), [this] { return manager->refresh(); }, [&](std::exception_ptr) { refreshed = true; });
    // The download may start only when the refresh is waiting in its check; otherwise the refresh
    // would not belong to an older attempt.
    ASSERT_TRUE(test::runUntil(io, [&] { return model->waitingChecks() > 0; }));

    download();
    ASSERT_EQ(state(), ModelState::ready());
    // The refresh gets its answer only now, after the download has set the state to ready.
    model->holdChecks(false);
    ASSERT_TRUE(test::runUntil(io, [&] { return refreshed; }));

    EXPECT_EQ(state(), ModelState::ready());
}
