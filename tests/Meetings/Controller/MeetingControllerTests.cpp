/*
 * Runs a MeetingController through refused and failed starts, stops that race with a start, lost
 * and stalled lanes, and the silence limit. The fixture hands it callbacks that read the fixture's
 * own fields, so a test sets those fields first and then calls start. Work on the io_context goes
 * forward while a helper runs it, and tests move the manual clock by hand. A test therefore
 * usually lets the work reach a known point, advances the clock, and runs the context again before
 * it looks at the state, the notices or the stored row.
 */
#include "Base/ManualClock.h"
#include "Meetings/Controller/MeetingController.h"
#include "Storage/AppDatabase.h"
#include "tests/Meetings/Support/BlockEnergyDetector.h"
#include "tests/Meetings/Support/FakeStream.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;
using Kind = MeetingNotice::Kind;

namespace {

//! A controller on this thread's io_context with a real store, real files and a real
//! recorder; the streams, the clock and the speech check are the bundle's fakes.
struct ControllerFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the context, declared first, outlives the
    // controller, the streams and the store.
    asio::io_context io;
    TempDir dir;
    MeetingStore store { AppDatabase::inMemory() };
    ManualClock clock;
    std::shared_ptr<FakeStream> mic = std::make_shared<FakeStream>();
    std::shared_ptr<FakeStream> system = std::make_shared<FakeStream>();
    bool speechReady = true;
    // No value stands for unknown free space, which does not refuse a start.
    std::optional<std::int64_t> free;
    // True by default, so the firstMeeting notice stays out of tests that don't ask for it.
    bool firstSeen = true;
    std::vector<std::int64_t> finished;
    std::optional<CalendarEvent> event;
    std::shared_ptr<MeetingController> controller;

    void SetUp() override
    {
        // The values are given by position, so their order must follow MeetingDependencies. The
        // lambdas capture the fixture and read its fields when called, which lets a test change
        // them after SetUp.
        MeetingDependencies deps {
            store, MeetingFiles(dir / "Meetings"),
            [this] {
                if (!speechReady) {
                    throw std::runtime_error("not ready");
                }
            },
            {}, {}, [this] { return std::shared_ptr<AudioStreaming>(mic); },
            [this] { return std::shared_ptr<AudioStreaming>(system); },
            [this](std::int64_t id) -> asio::awaitable<void> {
                finished.push_back(id);
                co_return;
            },
            [this] { return firstSeen; }, [this] { firstSeen = true; }, [this] { return free; },
            [this](Date) { return event; }, [this] { return clock.date(); }, [] { return std::uint64_t(0); },
            std::chrono::seconds(900), clock.sleeper(),
        };
        deps.vad = std::make_shared<BlockEnergyDetector>();
        controller = std::make_shared<MeetingController>(io.get_executor(), std::move(deps));
    }
    void TearDown() override
    {
        // The stop runs while the streams and the clock still exist. After the controller is
        // released, the context runs on so that coroutines still sleeping on the clock can end
        // before the members they use are destroyed.
        run([this] { return controller->stop(MeetingStopReason::quit); });
        controller.reset();
        runUntil(io, [this] { return clock.pendingSleeps() == 0; }, 2000ms);
        drain(io, 200ms);
    }
    void run(std::function<asio::awaitable<void>()> work)
    {
        // The wrapper owns a copy of the work and returns a value, which gives runAwaitable a
        // result to report.
        auto outcome = runAwaitable<bool>(io, [work]() -> asio::awaitable<bool> {
            co_await work();
            co_return true;
        });
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(outcome.done);
    }
    void start()
    {
        run([this] { return controller->start(); });
    }
    void stop(MeetingStopReason reason)
    {
        run([this, reason] { return controller->stop(reason); });
    }
    // The condition is never true, so the context runs until the 50 ms limit. Meant for work that
    // has no visible result to wait for.
    void settle() { runUntil(io, [] { return false; }, 50ms); }
    std::optional<MeetingNotice> notice() const { return controller->notice(); }
};

using MeetingControllerUnit = ControllerFixture;

} // namespace

TEST_F(MeetingControllerUnit, RefusesAStartByTheSpeechModelAndTheFreeSpace)
{
    struct Case {
        bool ready;
        std::optional<std::int64_t> free;
        std::optional<MeetingNotice> notice; //!< none: the start went ahead
    };
    // The refusals must come first: all cases share one store, and a refused start is checked by
    // the store being empty. The limit itself is enough space: 999'999'999 is refused,
    // 1'000'000'000 goes ahead. A negative amount counts as too little.
    const std::vector<Case> cases {
        { false, std::nullopt, MeetingNotice(Kind::speechModelNotReady) },
        { true, 999'999'999, MeetingNotice(Kind::notEnoughDisk) },
        { true, -5, MeetingNotice(Kind::notEnoughDisk) },
        { true, 1'000'000'000, std::nullopt },
        { true, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        speechReady = c.ready;
        free = c.free;
        start();
        if (c.notice) {
            EXPECT_EQ(controller->state().kind, MeetingController::State::Case::idle);
            EXPECT_EQ(notice(), c.notice);
            EXPECT_TRUE(store.all().empty());
            continue;
        }
        ASSERT_EQ(controller->state().kind, MeetingController::State::Case::recording);
        stop(MeetingStopReason::user);
        EXPECT_EQ(notice(), MeetingNotice::saved(*store.all().front().id)); // the newest
    }
}

TEST_F(MeetingControllerUnit, RecordsAMeetingAndStopsItIntoTheFinalPass)
{
    const Date at = clock.date();
    start();
    const auto state = controller->state();
    ASSERT_EQ(state.kind, MeetingController::State::Case::recording);
    EXPECT_EQ(state.startedAt, at);
    auto row = store.meeting(state.meetingID);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->title.starts_with("Meeting, "));
    EXPECT_TRUE(row->hadSystemAudio);

    // A second start changes nothing, not even the notice.
    controller->dismissNotice();
    start();
    EXPECT_EQ(controller->state(), state);

    mic->level(0.25F);
    ASSERT_TRUE(runUntil(io, [&] { return controller->youLevel() == 0.25F; }));
    // Moves the end away from the start, so the stored end time shows which moment was taken.
    clock.advance(90s);
    // Two stops: one stop work, with the first reason.
    bool firstDone = false;
    // Only spawned, not awaited, so the stop below overlaps with this one.
    spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> {
        co_await controller->stop(MeetingStopReason::user);
        firstDone = true;
    });
    stop(MeetingStopReason::diskFull);
    ASSERT_TRUE(runUntil(io, [&] { return firstDone && !finished.empty(); }));
    EXPECT_EQ(controller->state().kind, MeetingController::State::Case::idle);
    // The saved notice belongs to a stop by the user, so the later diskFull did not replace the
    // first reason.
    EXPECT_EQ(notice(), MeetingNotice::saved(state.meetingID));
    EXPECT_EQ(controller->youLevel(), 0.0F);
    row = store.meeting(state.meetingID);
    EXPECT_EQ(row->status, MeetingRecord::Status::finishing);
    EXPECT_LT(std::chrono::abs(*row->endedAt - (at + 90s)), 1ms); // the time the stop began, as stored
    EXPECT_EQ(finished, (std::vector<std::int64_t> { state.meetingID }));
}

TEST_F(MeetingControllerUnit, AFailedRecorderStartLeavesNoRowAndNoFolder)
{
    // Both streams have to fail: with only the system stream failing, the meeting is recorded from
    // the microphone alone.
    mic->failStart = true;
    system->failStart = true;
    start();
    EXPECT_EQ(notice(), MeetingNotice(Kind::startFailed));
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(MeetingFiles(dir / "Meetings").folderIDs().empty());
}

TEST_F(MeetingControllerUnit, AStopBeforeTheRowExistsAbandonsTheStart)
{
    // Both tasks are spawned before the test runs the context, so the stop is asked for before the
    // start has made its row.
    spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> { co_await controller->start(); });
    spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> { co_await controller->stop(MeetingStopReason::user); });
    ASSERT_TRUE(runUntil(io, [&] { return controller->state().kind == MeetingController::State::Case::idle; }));
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(MeetingControllerUnit, AStopWhileTheRecorderStartsRunsRightAfterItWithTheFirstReason)
{
    std::promise<void> gate;
    bool stopped = false;
    // Holds the recorder's start at the gate while both stops come in. The wait must not block the
    // thread running the context, because the posted work that opens the gate needs that thread.
    mic->beforeStart = [&] {
        asio::post(io, [&] {
            spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> {
                co_await controller->stop(MeetingStopReason::sleep);
                stopped = true;
            });
            spawnTask(io.get_executor(),
                      [&]() -> asio::awaitable<void> { co_await controller->stop(MeetingStopReason::user); });
            // Posted twice over, so the two stops spawned just before get their turn on the
            // context before the gate opens.
            asio::post(io, [&] { asio::post(io, [&] { gate.set_value(); }); });
        });
        gate.get_future().wait();
    };
    start();
    ASSERT_TRUE(runUntil(io, [&] { return stopped; }));
    ASSERT_EQ(store.all().size(), 1U);
    EXPECT_EQ(store.all().front().status, MeetingRecord::Status::finishing);
    EXPECT_EQ(controller->state().kind, MeetingController::State::Case::idle);
    EXPECT_EQ(notice(), std::nullopt); // sleep, the first reason, sets no notice
}

TEST_F(MeetingControllerUnit, SleepAndQuitWaitForTheStopAtMostTheirBound)
{
    start();
    bool finished = false;
    // This stop ends by itself, so the clock needs no advance and the result is true. The local
    // flag hides the fixture's list of the same name.
    run([&]() -> asio::awaitable<void> { finished = co_await controller->stopWithin(MeetingStopReason::sleep, 2s); });
    EXPECT_TRUE(finished);
    EXPECT_EQ(controller->state().kind, MeetingController::State::Case::idle);

    // A stream whose stop hangs: the caller is released after 2 s, the stop goes on.
    std::promise<void> release;
    // The hook is stored as a copyable function, and a plain future can't be copied; a shared one
    // can, and may be waited on more than once.
    auto released = release.get_future().share();
    mic->beforeStop = [released] { released.wait(); };
    start();
    std::optional<bool> outcome;
    spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> {
        outcome = co_await controller->stopWithin(MeetingStopReason::quit, 2s);
    });
    // The 2 s bound must be sleeping on the clock before the advance, or the advance would not
    // count towards it.
    ASSERT_TRUE(runUntil(io, [&] { return clock.pendingSleeps() == 1; }));
    settle();
    // Still waiting: no result may come before the clock has moved.
    EXPECT_FALSE(outcome);
    clock.advance(2s);
    ASSERT_TRUE(runUntil(io, [&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(controller->state().kind, MeetingController::State::Case::recording); // still draining
    // Without this the hanging stop would never finish, and neither would the one in TearDown.
    release.set_value();
    ASSERT_TRUE(runUntil(io, [&] { return controller->state().kind == MeetingController::State::Case::idle; }));
    EXPECT_EQ(store.meeting(*store.all().front().id)->status, MeetingRecord::Status::finishing);
}

TEST_F(MeetingControllerUnit, MicOnlyWaitsBehindTheFirstMeetingNoticeAndMarksTheRow)
{
    firstSeen = false;
    system->failStart = true;
    start();
    const auto id = controller->state().meetingID;
    EXPECT_EQ(notice(), MeetingNotice(Kind::firstMeeting));
    // A stream that fails at the start leaves micOnly waiting, whereas one lost while recording
    // puts micOnly in front.
    EXPECT_EQ(controller->held(), (std::vector<MeetingNotice> { Kind::micOnly }));
    EXPECT_FALSE(store.meeting(id)->hadSystemAudio);
    EXPECT_TRUE(controller->lostLanes().contains(Source::them));
    // Calls back into the fixture, which sets firstSeen, and brings the held notice forward.
    controller->dismissFirstMeeting();
    EXPECT_TRUE(firstSeen);
    EXPECT_EQ(notice(), MeetingNotice(Kind::micOnly));
    controller->dismissNotice();
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(MeetingControllerUnit, LaneNoticesFollowLostAndStalledLanes)
{
    firstSeen = false;
    start();
    // Lost "them" over firstMeeting: micOnly at once, firstMeeting back when it goes.
    system->interrupt();
    ASSERT_TRUE(runUntil(io, [&] { return notice() == MeetingNotice(Kind::micOnly); }));
    EXPECT_EQ(controller->held(), (std::vector<MeetingNotice> { Kind::firstMeeting }));
    // "you" stalls: callOnly shows; when it resumes with "them" lost, micOnly comes back.
    for (int tick = 0; tick < 5; ++tick) {
        ASSERT_TRUE(runUntil(io, [&] { return clock.pendingSleeps() >= 2; }));
        clock.advance(1s);
        settle();
    }
    ASSERT_TRUE(runUntil(io, [&] { return notice() == MeetingNotice(Kind::callOnly); }));
    // Silent samples are enough: arriving audio ends the stall, whatever it contains.
    mic->push(std::vector<float>(160, 0.0F), 0);
    clock.advance(1s);
    ASSERT_TRUE(runUntil(io, [&] { return notice() == MeetingNotice(Kind::micOnly); }));
    EXPECT_EQ(controller->held(), (std::vector<MeetingNotice> { Kind::firstMeeting }));
    controller->dismissNotice();
    EXPECT_EQ(notice(), MeetingNotice(Kind::firstMeeting));
}

TEST_F(MeetingControllerUnit, StopsAfterTheSilenceLimitCountedFromTheLastSpeech)
{
    start();
    const auto id = controller->state().meetingID;
    // The first settle lets tasks begin their sleeps, the second lets the woken ones act.
    auto advance = [&](Duration by) {
        settle();
        clock.advance(by);
        settle();
    };
    // Stays below the limit of 900 s, so the meeting is still running when speech comes.
    advance(800s);
    // Speech on the microphone: the lane speaks for 2 s and the limit starts again.
    std::vector<float> voiced(16000);
    // A sine wave with an amplitude of 0.3, since the fixture's detector must take it for speech.
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        voiced[i] = 0.3F * float(std::sin(double(i) * 0.2));
    }
    mic->push(voiced, 0);
    ASSERT_TRUE(runUntil(io, [&] { return controller->speaking().contains(Source::you); }));
    advance(2s);
    EXPECT_FALSE(controller->speaking().contains(Source::you));
    // 2 s and 897 s make 899 s since the speech, one short of the limit, though 1699 s have passed
    // since the start. The next second reaches 900.
    advance(897s);
    EXPECT_EQ(controller->state().kind, MeetingController::State::Case::recording);
    advance(1s);
    ASSERT_TRUE(runUntil(io, [&] { return controller->state().kind == MeetingController::State::Case::idle; }));
    EXPECT_EQ(notice(), MeetingNotice(Kind::stoppedForSilence));
    EXPECT_EQ(store.meeting(id)->status, MeetingRecord::Status::finishing);
}

TEST_F(MeetingControllerUnit, TakesTheTitleAndPeopleFromTheCalendarEvent)
{
    // The fixture returns this event for any date asked about, so only the use of its title and
    // people is tested here.
    event = CalendarEvent::make("e1", "  Weekly sync ", clock.date(), clock.date() + 1h, false, { "Ann", "Bo" }, true,
                                true);
    start();
    const auto id = controller->state().meetingID;
    EXPECT_EQ(store.meeting(id)->title, "Weekly sync");
    EXPECT_EQ(store.invited(id), (std::vector<std::string> { "Ann", "Bo" }));
}

TEST(MeetingTitle, FollowsTheLocalesClock)
{
    // 23 December 2026, 19:16 UTC.
    const Date at = std::chrono::sys_days(std::chrono::year(2026) / 12 / 23) + 19h + 16min;
    auto plain = [](std::string text) {
        // ICU separates the time and its marker with a narrow no-break space.
        for (const std::string narrow : { "\u202f", "\u00a0" }) {
            // Searches again after each replacement until none is left; the inner name hides the
            // date outside.
            for (auto at = text.find(narrow); at != std::string::npos; at = text.find(narrow)) {
                text.replace(at, narrow.size(), " ");
            }
        }
        return text;
    };
    EXPECT_EQ(plain(MeetingController::defaultTitle(at, "en_US", "UTC")), "Meeting, Dec 23, 7:16 PM");
    const auto german = MeetingController::defaultTitle(at, "de_DE", "UTC");
    EXPECT_TRUE(german.starts_with("Meeting, ")) << german;
    EXPECT_NE(german.find("19:16"), std::string::npos) << german;
    EXPECT_EQ(german.find("PM"), std::string::npos) << german;
    // Tokyo is nine hours ahead, so 19:16 UTC is 4:16 the next morning.
    EXPECT_NE(plain(MeetingController::defaultTitle(at, "en_US", "Asia/Tokyo")).find("4:16 AM"), std::string::npos);
}
