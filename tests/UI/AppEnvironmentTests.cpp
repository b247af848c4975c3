/*
 * Exercises AppEnvironment's start-up, quitting, meeting start and paste-last decisions without
 * real windows or runners, and checks elapsedText beside them. The tests replace the environment's
 * public hooks, such as openWindow, terminate and alert, with lambdas that record the calls, and
 * compare the records afterwards. Hooks and settings must be in place before the call that
 * consults them. Asynchronous work runs only while runUntil drives the io_context, and the
 * environments live in temporary folders, so settings, history and the instance lock do not carry
 * over from one to the next.
 */
#include "UI/App/AppEnvironment.h"
#include "UI/App/ElapsedText.h"
#include "UI/App/PostUpdateCheck.h"

#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/co_spawn.hpp>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace corvane {
namespace {

//! The windows an environment opens at start-up, for a settings file, a tray host and
//! whether the microphone and typing into other applications are available.
std::vector<std::string> windowsAtStart(const std::string& settings, bool tray, bool microphone = true,
                                        bool typing = true)
{
    asio::io_context io;
    test::TempDir folder;
    // The settings file is written before the environment is constructed with its path.
    std::ofstream(folder / "settings.json") << settings;
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    std::vector<std::string> opened;
    env.openWindow = [&](const std::string& id) { opened.push_back(id); };
    env.hasTrayHost = [tray] { return tray; };
    env.permissions = { [microphone] { return microphone; }, [typing] { return typing; } };
    env.start();
    // The second start must open nothing more: the expected lists hold at most one window, so a
    // repeated opening would show up as a second entry.
    env.start();
    return opened;
}

TEST(AppEnvironmentStart, OpensOnboardingUntilDoneThenOnlyAfterAnUpdateOrWithoutATray)
{
    using Windows = std::vector<std::string>;
    // Uses the build number of the running binary, so the stored and the current build match
    // whatever that number is.
    const std::string sameBuild = R"({"onboardingCompleted": true, "lastBuild": ")" + PostUpdateCheck::currentBuild() + R"("})";
    const std::string olderBuild = R"({"onboardingCompleted": true, "lastBuild": "older"})";
    EXPECT_EQ(windowsAtStart("{}", true), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart("{}", false), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart(sameBuild, true), Windows {});
    // Without a tray there is no icon to reach the application by, so the main window opens
    // although nothing was updated.
    EXPECT_EQ(windowsAtStart(sameBuild, false), Windows { "main" });
    EXPECT_EQ(windowsAtStart(olderBuild, true), Windows { "main" }) << "the first launch of a newer build";
    EXPECT_EQ(windowsAtStart(R"({"onboardingCompleted": true})", true), Windows { "main" })
        << "onboarded on a build that stored no build number";
    // A missing permission brings onboarding back, also in place of the post-update window.
    EXPECT_EQ(windowsAtStart(sameBuild, true, false, true), Windows { "onboarding" });
    EXPECT_EQ(windowsAtStart(sameBuild, true, true, false), Windows { "onboarding" });
    // Here the older build and the missing tray would each call for the main window, but the
    // missing permissions win and only onboarding opens.
    EXPECT_EQ(windowsAtStart(olderBuild, false, false, false), Windows { "onboarding" });
}

TEST(AppEnvironmentStart, TheFolderIsPrivateEvenBeforeStartUp)
{
    asio::io_context io;
    test::TempDir folder;
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    // The mask keeps just the user, group and other bits: a folder with mode 0700 passes and one
    // with 0755 fails. start() is not called, so the constructor alone must have set this up.
    EXPECT_EQ(std::filesystem::status(env.paths().root()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(env.databaseInMemory());
}

//! A runner for quit to wait on: busy or not, and a cancel that takes `cancelTakes` (or
//! never ends). Cancels are logged in `log` by name.
class FakeRunner final : public RunnerControl {
public:
    FakeRunner(std::string name, bool running, std::optional<std::chrono::milliseconds> cancelTakes,
               std::vector<std::string>& log)
        : name_(std::move(name)), running_(running), cancelTakes_(cancelTakes), log_(log)
    {
    }
    bool isRunning() const override { return running_; }
    asio::awaitable<void> cancel() override
    {
        // Logged before the wait, so a cancel that never finishes still leaves its name.
        log_.push_back(name_);
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Without a duration the timer is set to one hour, far beyond the 5 s the test waits, so
        // for the test this cancel never ends.
        timer.expires_after(cancelTakes_.value_or(std::chrono::hours(1)));
        co_await timer.async_wait(asio::use_awaitable);
        // Reached only when the timer has run out; until then the runner keeps reporting itself as
        // busy.
        running_ = false;
    }

private:
    std::string name_;
    bool running_;
    std::optional<std::chrono::milliseconds> cancelTakes_;
    // Both runners append to the same vector, which is what makes the order of their cancels
    // visible.
    std::vector<std::string>& log_;
};

TEST(AppEnvironmentQuit, AnswersAtOnceWhenIdleElseCancelsBothRunnersWithinTheBound)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool finalPassRunning;
        bool notesRunning;
        std::optional<std::chrono::milliseconds> cancelTakes; // none: the cancel never ends
        QuitReply reply;
    };
    const Case cases[] = {
        { "both idle", false, false, 10ms, QuitReply::terminateNow },
        { "a final pass that stops at once", true, false, 10ms, QuitReply::terminateLater },
        { "notes that stop at once", false, true, 10ms, QuitReply::terminateLater },
        { "a final pass that never ends", true, false, std::nullopt, QuitReply::terminateLater },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        test::TempDir folder;
        AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
        std::vector<std::string> cancelled;
        env.finalPassRunner = std::make_shared<FakeRunner>("final pass", c.finalPassRunning, c.cancelTakes, cancelled);
        env.notesRunner = std::make_shared<FakeRunner>("notes", c.notesRunning, c.cancelTakes, cancelled);
        int terminated = 0;
        env.terminate = [&] { ++terminated; };

        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(env.quit(), c.reply);
        if (c.reply == QuitReply::terminateNow) {
            // Gives a callback posted by mistake 100 ms to show itself before the count is
            // checked.
            test::runUntil(io, [] { return false; }, 100ms);
            EXPECT_EQ(terminated, 0) << "the application itself ends at once";
            EXPECT_TRUE(cancelled.empty());
            continue;
        }
        // A second request while winding down is answered the same and starts nothing.
        EXPECT_EQ(env.quit(), QuitReply::terminateLater);
        ASSERT_TRUE(test::runUntil(io, [&] { return terminated > 0; }, 5s));
        const auto took = std::chrono::steady_clock::now() - asked;
        if (c.cancelTakes) {
            // One busy runner is enough to have both cancelled: in the case of a final pass that
            // stops at once, notes are idle and still appear in the log.
            EXPECT_EQ(cancelled, (std::vector<std::string> { "final pass", "notes" })) << "both, final pass first";
            EXPECT_LT(took, AppEnvironment::quitBound);
        } else {
            // The cancels run one after the other. The first is still waiting when the bound
            // expires, so the second never begins.
            EXPECT_EQ(cancelled, std::vector<std::string> { "final pass" }) << "notes wait behind the final pass";
            // Termination must come from the bound itself, not sooner: 50 ms of slack allow for
            // timer differences, and up to 1 s for a slow machine.
            EXPECT_GE(took, AppEnvironment::quitBound - 50ms);
            EXPECT_LT(took, AppEnvironment::quitBound + 1s);
        }
        // Keeps the loop running after the first termination, so that a second one, from the
        // repeated request or from a late timer, would be counted.
        test::runUntil(io, [] { return false; }, 100ms);
        EXPECT_EQ(terminated, 1);
    }
}

TEST(AppEnvironmentMeetings, StartingAMeetingWithoutTheMeetingsExplainsWhyOrShowsTheirPage)
{
    using namespace std::chrono_literals;
    struct Seen {
        std::vector<std::optional<MainPage>> pages;
        std::vector<std::string> alerts;
        int historyWarnings = 0;
    };
    // Points the three hooks at the given record, runs startMeeting to its end and returns. The
    // hooks are replaced on each call, so two runs on the same environment fill separate records.
    const auto startMeeting = [](AppEnvironment& env, asio::io_context& io, bool select, Seen& seen) {
        env.presentMain = [&seen](std::optional<MainPage> page) { seen.pages.push_back(page); };
        env.alert = [&seen](const std::string& message) { seen.alerts.push_back(message); };
        env.warnHistoryUnavailable = [&seen] { ++seen.historyWarnings; };
        bool done = false;
        // The handler marks the end even when the coroutine ends with an exception, which is
        // dropped here; the tests judge by the recorded calls and the controller's state.
        asio::co_spawn(io, env.startMeeting(select, true), [&](std::exception_ptr) { done = true; });
        ASSERT_TRUE(test::runUntil(io, [&] { return done; }));
    };
    {
        // Before the model states are known nothing starts; only a selecting caller sees the page.
        asio::io_context io;
        test::TempDir folder;
        AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
        Seen quiet, selecting;
        // start() was not called on this environment, so its model states are still unknown in
        // both runs.
        startMeeting(env, io, false, quiet);
        startMeeting(env, io, true, selecting);
        EXPECT_TRUE(quiet.pages.empty());
        EXPECT_EQ(selecting.pages, std::vector<std::optional<MainPage>> { MainPage::meetings });
        EXPECT_EQ(env.meetings().controller().state().kind, MeetingController::State::Case::idle);
    }
    {
        // Another copy holds the meetings: the alert says so and nothing starts.
        asio::io_context io;
        test::TempDir folder;
        const AppPaths paths(folder / "Corvane");
        AppEnvironment env(io.get_executor(), { paths, folder / "settings.json", 16ull << 30 });
        // Taken after the constructor and before start(), so the lock is already held when the
        // environment starts up. The result holds a descriptor, and the lock lasts until it is
        // closed at the end of this block.
        const auto other = paths.lockInstance();
        ASSERT_TRUE(other);
        env.permissions = { [] { return true; }, [] { return true; } };
        env.start();
        ASSERT_TRUE(test::runUntil(io, [&] { return env.modelsRefreshed(); }, 10s));
        Seen seen;
        startMeeting(env, io, true, seen);
        EXPECT_EQ(seen.alerts, std::vector<std::string> { "Corvane is already running. Quit the other copy to record meetings." });
        EXPECT_FALSE(env.meetingsRecovered());
        EXPECT_EQ(env.meetings().controller().state().kind, MeetingController::State::Case::idle);
        ::close(*other);
    }
    {
        // History in memory: the history warning, no meeting.
        asio::io_context io;
        test::TempDir folder;
        // A regular file at this path keeps the folder from being created, so the database cannot
        // be stored on disk and the environment falls back to memory, as the assertion below
        // confirms.
        std::ofstream(folder / "Corvane") << "a file where the folder should be";
        AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
        ASSERT_TRUE(env.databaseInMemory());
        Seen seen;
        startMeeting(env, io, true, seen);
        EXPECT_EQ(seen.historyWarnings, 1);
        EXPECT_TRUE(seen.pages.empty());
        EXPECT_TRUE(seen.alerts.empty());
    }
}

TEST(ElapsedText, MinutesBelowAnHourThenHours)
{
    // 3725 s are 1 hour, 2 minutes and 5 seconds, shown as 1:02:05; minutes are padded to two
    // digits only behind an hour. Fractions are cut off, not rounded, so 59.9 stays 0:59, and a
    // negative time counts as zero.
    const std::pair<double, const char*> cases[] = {
        { 75, "1:15" }, { 3725, "1:02:05" }, { 59.9, "0:59" }, { 3599, "59:59" }, { 3600, "1:00:00" }, { -4, "0:00" },
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(elapsedText(seconds), text) << seconds;
    }
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// Records the texts and answers according to the copyOnly flag, so the test can follow the
// delivery setting from the settings through the insertion to the card that is shown.
class RecordingInserter final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool, double) override
    {
        texts.push_back(text);
        co_return copyOnly ? InsertOutcome::copied(CopyReason::setting) : InsertOutcome::pasted();
    }
    std::vector<std::string> texts;
};

TEST(AppEnvironmentActions, PasteLastInsertsTheNewestDictationAndCardActionsDismiss)
{
    asio::io_context io;
    test::TempDir folder;
    auto inserter = std::make_shared<RecordingInserter>();
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30,
                                            {}, inserter });
    // Runs one paste-last to its end and returns whether it finished in time; an exception from it
    // also counts as finished.
    auto pasteLast = [&] {
        bool done = false;
        asio::co_spawn(io, env.pasteLast(), [&](std::exception_ptr) { done = true; });
        return test::runUntil(io, [&] { return done; });
    };
    // No history: nothing happens.
    ASSERT_TRUE(pasteLast());
    EXPECT_TRUE(inserter->texts.empty());

    DictationRecord record;
    record.createdAt = std::chrono::system_clock::now();
    record.text = "the newest words";
    record.originalText = record.text;
    // Saved straight into the history, so the paste has a newest entry although no dictation ran.
    env.history().save(record);
    ASSERT_TRUE(pasteLast());
    EXPECT_EQ(inserter->texts, std::vector<std::string> { "the newest words" });
    // A successful paste leaves no card behind, whereas the copy below does, because the user
    // still has to paste the text.
    EXPECT_EQ(env.dictation().state(), DictationState::idle());

    // The same environment picks up the changed setting on the next paste, without a restart.
    env.settings().setDeliveryMode(DeliveryMode::copyOnly);
    ASSERT_TRUE(pasteLast());
    EXPECT_EQ(env.dictation().state(), DictationState::showing(DictationCard::of(DictationCard::Kind::copied)));

    int soundSettings = 0;
    env.openSoundSettings = [&] { ++soundSettings; };
    // Acting on the copied card only dismisses it: the state returns to idle and the sound
    // settings stay closed.
    env.handleCardAction(DictationCard::of(DictationCard::Kind::copied));
    EXPECT_EQ(soundSettings, 0);
    EXPECT_EQ(env.dictation().state(), DictationState::idle());
    // The card is passed in directly, so its action runs although the state is already idle. For
    // noSpeech that action opens the sound settings.
    env.handleCardAction(DictationCard::of(DictationCard::Kind::noSpeech));
    EXPECT_EQ(soundSettings, 1);
}

} // namespace
} // namespace corvane
