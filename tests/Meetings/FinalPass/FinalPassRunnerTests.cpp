#include "Engine/Hub/HubError.h"
#include "Engine/Models/ModelNotReady.h"
#include "Meetings/FinalPass/FinalPass.h"
#include "Meetings/FinalPass/FinalPassRunner.h"
#include "Storage/Sqlite/DatabaseError.h"
#include "tests/Meetings/Support/FinalPassFixture.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/SyncAwait.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;
using Status = MeetingRecord::Status;

namespace {

// The fake transcriber sees samples but no lane name, so the level identifies the lane. It splits
// at the midpoint, 0.375, which leaves room for the small rounding error of the 16-bit file.
constexpr float youLevel = 0.25F;
constexpr float themLevel = 0.5F;

//! The transcription at the dependency bundle: tells the lanes apart by their level, records
//! each call, reports half and all done, and answers from a script. It can fail, or hold
//! (cancellably) until released.
struct FakeSpeech {
    struct Call {
        Source source;
        std::vector<double> cuts;
    };
    // Guards `calls` alone. `answer` and `failure` have no lock, so they must be set while no pass
    // is running.
    std::mutex lock;
    std::vector<Call> calls;
    std::function<std::vector<TimedText>(Source)> answer = [](Source source) {
        return std::vector<TimedText> { { 1, 2, source == Source::you ? "final you" : "final them" } };
    };
    // Thrown after the call is recorded and counted but before any progress, so a failing pass
    // still shows up in made() and reports no fraction.
    std::exception_ptr failure;
    // Atomic, like `started`, because tests change or read it while a pass is running.
    std::atomic<bool> hold { false };
    std::atomic<int> started { 0 };

    // Returns a copy taken under the lock, so a test can inspect it while a pass may still be
    // adding calls.
    std::vector<Call> made()
    {
        std::lock_guard guard(lock);
        return calls;
    }
};

// Ignores the samples and answers with the scripted spans, or throws `failure` if one is set.
struct FakeDiarizer final : OfflineDiarizing {
    std::vector<SpeakerSpan> spans;
    std::exception_ptr failure;
    asio::awaitable<std::vector<SpeakerSpan>> diarize(std::vector<float>) override
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return spans;
    }
};

struct FinalPassTest : ::testing::Test {
    MeetingsOnDisk disk;
    std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
    std::shared_ptr<FakeDiarizer> diarizer; // none: no speaker models
    std::shared_ptr<ProgressLog> progress = std::make_shared<ProgressLog>();
    // Kept so that TearDown can cancel each runner a test has launched.
    std::vector<std::shared_ptr<FinalPassRunner>> runners;

    FinalPassDependencies deps()
    {
        // The callback holds its own reference to the fake, so the fake lives at least as long as
        // the runner's copy of the callback.
        auto fake = speech;
        FinalPassDependencies::Segments segments =
            [fake](std::vector<float> samples, std::vector<double> cuts,
                   std::function<void(double)> report) -> asio::awaitable<std::vector<TimedText>> {
            // Reads the first sample, so a lane without samples must not get this far.
            const auto source = samples.front() < (youLevel + themLevel) / 2 ? Source::you : Source::them;
            {
                std::lock_guard guard(fake->lock);
                // Recorded before `started` is raised: once a test sees started > 0, made()
                // already contains the call.
                fake->calls.push_back({ source, cuts });
            }
            ++fake->started;
            // Polls every 5 ms. The wait is where a cancelled pass leaves: it throws there, so
            // neither progress nor an answer follows.
            while (fake->hold) {
                asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
                auto waiting = timer.async_wait(asio::use_awaitable);
                co_await std::move(waiting);
            }
            if (fake->failure) {
                std::rethrow_exception(fake->failure);
            }
            report(0.5);
            report(1.0);
            co_return fake->answer(source);
        };
        return {
            disk.store,
            disk.files,
            std::move(segments),
            [](const std::string& text) { return text == "vocabulary" ? std::string("Vocabulary!") : text; },
            [this]() -> asio::awaitable<std::shared_ptr<OfflineDiarizing>> { co_return diarizer; },
            [](const std::filesystem::path& file) { return PCMReader::read(file); },
        };
    }

    //! A runner as one launch makes it.
    std::shared_ptr<FinalPassRunner> launch()
    {
        // The progress log is shared by all launches of a test, so its count of ended turns runs
        // on from one runner to the next.
        auto log = progress;
        runners.push_back(std::make_shared<FinalPassRunner>(
            deps(), [log](std::int64_t id, std::optional<double> fraction) { (*log)(id, fraction); }));
        return runners.back();
    }

    //! A launch that recovers and waits for `id`'s turn to end (its `times`-th end in all).
    void launchAndRecover(std::int64_t id, int times)
    {
        auto runner = launch();
        syncAwait(runner->recover());
        // `times` counts ends over all launches: the second launch for the same meeting waits for
        // 2. A failed assertion here leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(progress->waitForEnd(id, times));
    }

    //! A finishing meeting with both lanes (1 s "you", 3 s "them") and live lines.
    std::int64_t recordedMeeting()
    {
        // Lanes of 1 s and 3 s weigh a quarter and three quarters in the progress. Half of "you"
        // is 0.5 * 0.25 = 0.125, and half of "them" is 0.25 + 0.5 * 0.75 = 0.625.
        const auto id = disk.meeting();
        disk.lane(id, Source::you, 1, youLevel);
        disk.lane(id, Source::them, 3, themLevel);
        disk.live(id, Source::you, std::nullopt, 0, 1, "live you");
        disk.live(id, Source::them, 1, 0, 3, "live them");
        return id;
    }

    // Marks lines that are not final with "(live)", so one comparison shows the text, the order
    // and which transcript a line came from.
    std::vector<std::string> texts(std::int64_t id)
    {
        std::vector<std::string> result;
        for (const auto& line : disk.store.segments(id)) {
            result.push_back(line.text + (line.isFinal ? "" : " (live)"));
        }
        return result;
    }

    // The callbacks use this fixture, so the runners have to be stopped before its members are
    // destroyed. Releasing the hold first lets a waiting pass move on.
    void TearDown() override
    {
        speech->hold = false;
        for (auto& runner : runners) {
            syncAwait(runner->cancel());
        }
    }
};

} // namespace

TEST_F(FinalPassTest, ReplacesTheTranscriptInOneWriteThenDeletesTheAudio)
{
    // GIVEN a meeting whose "them" lane has two speakers and whose microphone caught an echo
    const auto id = recordedMeeting();
    disk.store.setSpeakerName(id, 1, "Ann");
    diarizer = std::make_shared<FakeDiarizer>();
    // The diarizer's own labels 7 and 9 are not stored; the lines below get speakers 1 and 2
    // instead.
    diarizer->spans = { { 7, 0, 2 }, { 9, 2, 3 } };
    speech->answer = [](Source source) {
        if (source == Source::you) {
            // The first text repeats what "them" says over the same time, differing just in
            // surrounding white space, and must go as an echo. The second is blank. The third
            // overlaps the same "them" line but has other words, so it stays.
            return std::vector<TimedText> { { 0, 1, " see the roadmap\n" }, { 1, 1.5, " \n" }, { 0.2, 0.9, "vocabulary" } };
        }
        return std::vector<TimedText> { { 0, 2, "see the roadmap" }, { 2, 3, "thanks all" } };
    };
    LogRecorder logs;

    // WHEN the stopped meeting is handed over
    auto runner = launch();
    syncAwait(runner->enqueue(id));
    ASSERT_TRUE(progress->waitForEnd(id));

    // THEN the final lines replace the live ones: the echo gone, blank text skipped, the
    // vocabulary applied, speakers from the diarizer and the name carried over
    const auto lines = disk.store.segments(id);
    ASSERT_EQ(lines.size(), 3U);
    // Ordered by start across the lanes: "them" at 0, "you" at 0.2, "them" at 2.
    EXPECT_EQ(texts(id), (std::vector<std::string> { "see the roadmap", "Vocabulary!", "thanks all" }));
    for (const auto& line : lines) {
        EXPECT_TRUE(line.isFinal);
        // Speaker 1 holds the span from 0 to 2 s and speaker 2 the one from 2 to 3 s, so the
        // line's start decides. Microphone lines carry no speaker.
        EXPECT_EQ(line.speaker, line.source == Source::them ? std::optional<std::int64_t>(line.start < 2 ? 1 : 2)
                                                            : std::nullopt);
    }
    // The live speaker 1 covered 0 to 3 s. The first diarized speaker shares 2 s of that and the
    // second 1 s, and the name ends up with the first.
    EXPECT_EQ(disk.store.speakerNames(id), (std::map<std::int64_t, std::string> { { 1, "Ann" } }));
    const auto meeting = disk.store.meeting(id);
    EXPECT_EQ(meeting->status, Status::done);
    EXPECT_EQ(meeting->finalPassAttempts, 1);
    EXPECT_FALSE(disk.files.hasFolder(id));
    EXPECT_EQ(logs.count("Final pass finished meeting " + std::to_string(id)), 1U);

    // The "them" lane is cut where the speaker changes; "you" is not cut.
    const auto calls = speech->made();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].source, Source::you);
    EXPECT_TRUE(calls[0].cuts.empty());
    EXPECT_EQ(calls[1].cuts, std::vector<double> { 2 });
    // One rise from 0 to 1, "you" being a quarter of the audio, then the end of the turn.
    EXPECT_EQ(progress->of(id),
              (std::vector<std::optional<double>> { 0.125, 0.25, 0.625, 1.0, std::nullopt }));
    // The turn's end is reported just before the runner goes idle.
    EXPECT_TRUE(Subprocess::waitUntil([&] { return !runner->isRunning(); }, 5s));
}

TEST_F(FinalPassTest, ALaneWithoutAudioKeepsItsLiveLines)
{
    struct Case {
        const char* name;
        // No value and 0 differ: the first leaves the file out, the second creates an empty one.
        // Both must keep the live lines.
        std::optional<double> youSeconds, themSeconds; // none: no file
        std::vector<std::string> expected;
        std::vector<std::optional<double>> progress;
    };
    // A lane that is alone makes up the whole progress, so its half and full reports appear as 0.5
    // and 1.0. With two empty lanes nothing is transcribed, and the log shows the end of the turn
    // alone.
    const std::vector<Case> cases {
        { "no you.pcm", std::nullopt, 3, { "live you (live)", "final them" }, { 0.5, 1.0, std::nullopt } },
        { "no them.pcm", 1, std::nullopt, { "final you", "live them (live)" }, { 0.5, 1.0, std::nullopt } },
        { "both empty", 0, 0, { "live you (live)", "live them (live)" }, { std::nullopt } },
    };
    for (const auto& c : cases) {
        const auto id = disk.meeting();
        // Made explicitly, so the folder exists whichever lanes the case writes.
        disk.files.createFolder(id);
        if (c.youSeconds) {
            disk.lane(id, Source::you, *c.youSeconds, youLevel);
        }
        if (c.themSeconds) {
            disk.lane(id, Source::them, *c.themSeconds, themLevel);
        }
        disk.live(id, Source::you, std::nullopt, 0, 1, "live you");
        // Starts at 1.5 so that it sorts after a final "you" line, which the fake places at 1.
        disk.live(id, Source::them, 1, 1.5, 3, "live them");
        disk.store.setSpeakerName(id, 1, "Ann");

        auto runner = launch();
        syncAwait(runner->enqueue(id));
        ASSERT_TRUE(progress->waitForEnd(id)) << c.name;

        EXPECT_EQ(texts(id), c.expected) << c.name;
        EXPECT_EQ(progress->of(id), c.progress) << c.name;
        EXPECT_EQ(disk.store.meeting(id)->status, Status::done) << c.name;
        EXPECT_FALSE(disk.files.hasFolder(id)) << c.name;
        // Without final "them" lines the live names stay; with them (no diarizer: no
        // speakers) the name has nobody to go to.
        EXPECT_EQ(disk.store.speakerNames(id).size(), c.themSeconds.value_or(0) > 0 ? 0U : 1U) << c.name;
    }
}

TEST_F(FinalPassTest, AFailedDiarizationStillFinishesWithoutSpeakers)
{
    const auto id = recordedMeeting();
    diarizer = std::make_shared<FakeDiarizer>();
    // Losing the diarizer costs the speakers, not the transcript: the error is logged and the pass
    // goes on.
    diarizer->failure = std::make_exception_ptr(std::runtime_error("bad checkpoint"));
    LogRecorder logs;

    auto runner = launch();
    syncAwait(runner->enqueue(id));
    ASSERT_TRUE(progress->waitForEnd(id));

    EXPECT_EQ(disk.store.meeting(id)->status, Status::done);
    for (const auto& line : disk.store.segments(id)) {
        EXPECT_TRUE(line.isFinal);
        EXPECT_FALSE(line.speaker);
    }
    // The second call is the "them" lane. Without speaker spans there is no change of speaker to
    // cut at.
    EXPECT_TRUE(speech->made().at(1).cuts.empty());
    EXPECT_EQ(logs.count("Diarizing meeting " + std::to_string(id) + " failed: bad checkpoint"), 1U);
}

TEST_F(FinalPassTest, APassThatFailsTwiceAcrossLaunchesEndsWithTheLiveTranscript)
{
    const auto id = recordedMeeting();
    // A plain runtime error counts against the recording, unlike the errors in the test for
    // failures outside it. Two such attempts end the retries.
    speech->failure = std::make_exception_ptr(std::runtime_error("decoder blew up"));
    LogRecorder logs;

    // First launch: the meeting stays finishing with its audio and one attempt.
    auto first = launch();
    // After the first failure the audio must stay, since the next launch has to transcribe it
    // again.
    syncAwait(first->enqueue(id));
    ASSERT_TRUE(progress->waitForEnd(id));
    auto meeting = disk.store.meeting(id);
    EXPECT_EQ(meeting->status, Status::finishing);
    EXPECT_EQ(meeting->finalPassAttempts, 1);
    EXPECT_TRUE(disk.files.hasFolder(id));
    EXPECT_EQ(logs.count("Final pass for meeting " + std::to_string(id) + " failed (attempt 1): decoder blew up"), 1U);

    // Next launch: recovery queues it, it fails again and keeps its live lines.
    syncAwait(first->cancel());
    launchAndRecover(id, 2);
    meeting = disk.store.meeting(id);
    // The second failure settles the meeting: it becomes done, its audio is deleted and the live
    // lines remain as the transcript.
    EXPECT_EQ(meeting->status, Status::done);
    EXPECT_EQ(meeting->finalPassAttempts, 2);
    EXPECT_FALSE(disk.files.hasFolder(id));
    EXPECT_EQ(texts(id), (std::vector<std::string> { "live you (live)", "live them (live)" }));
    EXPECT_EQ(logs.count("failed (attempt 2): decoder blew up"), 1U);
}

TEST_F(FinalPassTest, TwoUnfinishedAttemptsAreGivenUpWithoutAPass)
{
    const auto id = recordedMeeting();
    auto meeting = *disk.store.meeting(id);
    // Stands for two passes that were counted when they began but never reached an end, as after
    // two crashes. Recovery must then give up before transcribing, or a recording that brings the
    // process down would do so at each launch.
    meeting.finalPassAttempts = 2;
    disk.store.update(meeting);
    LogRecorder logs;

    launchAndRecover(id, 1);

    EXPECT_TRUE(speech->made().empty());
    EXPECT_EQ(disk.store.meeting(id)->status, Status::done);
    EXPECT_FALSE(disk.files.hasFolder(id));
    EXPECT_EQ(texts(id), (std::vector<std::string> { "live you (live)", "live them (live)" }));
    EXPECT_EQ(logs.count("Final pass for meeting " + std::to_string(id) + " never finished in 2 attempts; giving up"),
              1U);
}

TEST_F(FinalPassTest, AFailureOutsideTheRecordingIsNoAttemptAndKeepsTheAudioThroughLaunches)
{
    // Each of these errors speaks of the surroundings, not of the recording. Counting them would
    // use up the two attempts and delete audio that could still be transcribed.
    const std::vector<std::pair<const char*, std::exception_ptr>> cases {
        { "speech model removed", std::make_exception_ptr(ModelNotReady(ModelID::whisper)) },
        { "download could not run", std::make_exception_ptr(HubError(HubError::Kind::network, "no network")) },
        { "store write failed", std::make_exception_ptr(DatabaseError(13, "database or disk is full")) },
        { "disk full", std::make_exception_ptr(std::filesystem::filesystem_error(
                           "write", std::make_error_code(std::errc::no_space_on_device))) },
    };
    for (const auto& [name, failure] : cases) {
        const auto id = recordedMeeting();
        speech->failure = failure;
        // Two launches in a row over the same database and folder.
        for (int launchCount = 1; launchCount <= 2; ++launchCount) {
            // The meeting is new in each case, so the launch number is also the total number of
            // its ended turns.
            launchAndRecover(id, launchCount);
            syncAwait(runners.back()->cancel());
            const auto meeting = disk.store.meeting(id);
            EXPECT_EQ(meeting->status, Status::finishing) << name << ", launch " << launchCount;
            // Still 0 after both launches, so repeated trouble of this kind does not bring the
            // meeting closer to being given up.
            EXPECT_EQ(meeting->finalPassAttempts, 0) << name << ", launch " << launchCount;
            EXPECT_TRUE(disk.files.hasFolder(id)) << name << ", launch " << launchCount;
            EXPECT_EQ(texts(id), (std::vector<std::string> { "live you (live)", "live them (live)" })) << name;
        }
        // Once the cause is gone the pass runs as if it were the first.
        speech->failure = nullptr;
        // Third end for this meeting, yet the attempt count comes out as 1, because the two
        // earlier turns left none behind.
        launchAndRecover(id, 3);
        EXPECT_EQ(disk.store.meeting(id)->status, Status::done) << name;
        EXPECT_EQ(disk.store.meeting(id)->finalPassAttempts, 1) << name;
        EXPECT_EQ(texts(id), (std::vector<std::string> { "final you", "final them" })) << name;
        syncAwait(runners.back()->cancel());
    }
}

TEST_F(FinalPassTest, QuittingDuringAPassKeepsTheAttemptCountAndQueuesNothingAfterwards)
{
    const auto id = recordedMeeting();
    // Queued behind the first meeting, to show that cancelling also drops what is still waiting.
    const auto other = recordedMeeting();
    speech->hold = true;
    LogRecorder logs;

    auto runner = launch();
    syncAwait(runner->enqueue(id));
    syncAwait(runner->enqueue(other));
    // Cancelling must hit a pass that is under way, so the test waits until the fake has been
    // entered and is holding.
    ASSERT_TRUE(Subprocess::waitUntil([&] { return speech->started > 0; }, 10s));
    EXPECT_TRUE(runner->isRunning());
    // The attempt is stored before transcription starts. That is what makes a crash count, and
    // what the cancellation below has to take back.
    EXPECT_EQ(disk.store.meeting(id)->finalPassAttempts, 1);

    // Returns once the pass has wound down, so the store can be checked straight away.
    syncAwait(runner->cancel());

    EXPECT_FALSE(runner->isRunning());
    const auto meeting = disk.store.meeting(id);
    EXPECT_EQ(meeting->status, Status::finishing);
    // Back from 1 to 0: quitting the app is not the recording's fault and must not use up one of
    // its two attempts.
    EXPECT_EQ(meeting->finalPassAttempts, 0);
    EXPECT_TRUE(disk.files.hasFolder(id));
    EXPECT_EQ(progress->of(id).back(), std::nullopt);
    EXPECT_EQ(logs.count("Final pass for meeting " + std::to_string(id)
                         + " was cancelled; it runs again at the next launch"),
              1U);

    // After cancel() nothing is queued, neither by enqueue nor by recovery.
    speech->hold = false;
    syncAwait(runner->enqueue(other));
    syncAwait(runner->recover());
    // That nothing happens cannot be waited for, so this gives a wrongly queued pass time to show
    // itself.
    std::this_thread::sleep_for(100ms);
    // The one call is the held one from before the cancellation. `other` had no turn at all, hence
    // no progress entry, not even an end.
    EXPECT_EQ(speech->started, 1);
    EXPECT_TRUE(progress->of(other).empty());
    EXPECT_EQ(disk.store.meeting(other)->finalPassAttempts, 0);
}

TEST_F(FinalPassTest, AMeetingEnqueuedTwiceOrWhileItsPassRunsIsPassedOnce)
{
    const auto id = recordedMeeting();
    speech->hold = true;
    auto runner = launch();
    syncAwait(runner->enqueue(id));
    // A repeat while the meeting is queued or already being passed. The enqueue after the wait
    // comes when its pass is certainly running.
    syncAwait(runner->enqueue(id));
    ASSERT_TRUE(Subprocess::waitUntil([&] { return speech->started > 0; }, 10s));
    syncAwait(runner->enqueue(id));
    speech->hold = false;
    ASSERT_TRUE(progress->waitForEnd(id));
    // Leaves time for a second pass to appear, should one of the repeats have been queued.
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(speech->made().size(), 2U) << "one call per lane";
    // Four fractions and one end, the record of a single turn.
    EXPECT_EQ(progress->of(id).size(), 5U);
    EXPECT_EQ(disk.store.meeting(id)->finalPassAttempts, 1);
}

TEST_F(FinalPassTest, RecoveryTidiesFoldersMarksInterruptedMeetingsAndLeavesThisProcesssMeetingAlone)
{
    // GIVEN what earlier processes left: a done meeting's folder, a folder without a row, a
    // meeting cut off while recording (longer "them" lane: 3 s), one waiting without audio
    const auto done = disk.meeting(Status::done);
    disk.lane(done, Source::you, 1, youLevel);
    disk.files.createFolder(4242);
    // The name is not an id, so recovery must leave this folder alone although it has no meeting
    // row.
    std::filesystem::create_directories(disk.files.root() / "notes");
    // Left in the recording state 90 minutes ago, before the runner below exists, so no running
    // process can still be writing to it.
    const auto interrupted = disk.meeting(Status::recording, 90);
    disk.lane(interrupted, Source::you, 1, youLevel);
    disk.lane(interrupted, Source::them, 3, themLevel);
    // Has live lines but no lane files, so its turn ends without a transcription.
    const auto silent = disk.meeting(Status::finishing, 120);
    disk.live(silent, Source::you, std::nullopt, 0, 1, "live words");
    LogRecorder logs;

    // ... and this launch starts recording a meeting before recovery runs
    auto runner = launch();
    // The pause makes `ours` start measurably later than the runner was made. It shares its status
    // with `interrupted`; the start time is what tells them apart.
    std::this_thread::sleep_for(5ms);
    const auto ours = disk.meeting(Status::recording, 0);
    disk.lane(ours, Source::you, 1, youLevel);

    syncAwait(runner->recover());
    // `interrupted` comes last in the queue, so once its turn has ended the silent meeting has had
    // its turn too.
    ASSERT_TRUE(progress->waitForEnd(interrupted));

    EXPECT_FALSE(disk.files.hasFolder(done));
    EXPECT_FALSE(disk.files.hasFolder(4242));
    EXPECT_TRUE(std::filesystem::exists(disk.files.root() / "notes")) << "not a meeting's folder";

    const auto recovered = *disk.store.meeting(interrupted);
    EXPECT_EQ(recovered.status, Status::done);
    // The end is set from the audio, not from the time of recovery: the longer lane's 3 s after
    // the start.
    EXPECT_EQ(std::chrono::duration<double>(*recovered.endedAt - recovered.startedAt).count(), 3.0);

    // Start order: the silent one (two hours ago) before the interrupted one.
    EXPECT_EQ(progress->events().front().first, silent);
    EXPECT_EQ(disk.store.meeting(silent)->status, Status::done);
    EXPECT_EQ(texts(silent), std::vector<std::string> { "live words (live)" });
    EXPECT_EQ(logs.count("Meeting " + std::to_string(silent) + " has no audio; keeping its live transcript"), 1U);

    // The meeting this process records is untouched: still recording, its audio there.
    const auto live = *disk.store.meeting(ours);
    EXPECT_EQ(live.status, Status::recording);
    EXPECT_FALSE(live.endedAt);
    EXPECT_TRUE(disk.files.hasFolder(ours));
    EXPECT_TRUE(progress->of(ours).empty());
}

TEST_F(FinalPassTest, AMeetingDeletedBeforeItsTurnLosesItsFolder)
{
    const auto id = recordedMeeting();
    // Removes the row but leaves the folder, as when a meeting is deleted while it waits. The turn
    // still has to end in the log and clear the audio, without transcribing it.
    disk.store.remove(id);
    auto runner = launch();
    syncAwait(runner->enqueue(id));
    ASSERT_TRUE(progress->waitForEnd(id));
    EXPECT_FALSE(disk.files.hasFolder(id));
    EXPECT_TRUE(speech->made().empty());
}

TEST(FinalPassSamples, SampleCountIsTheFileSizeOverTwo)
{
    TempDir dir;
    // Whole samples only: 7 bytes hold 3, and the odd byte is dropped.
    const std::vector<std::pair<std::size_t, std::int64_t>> cases { { 0, 0 }, { 1, 0 }, { 7, 3 }, { 32000, 16000 } };
    for (const auto& [bytes, samples] : cases) {
        // The temporary stream is closed at the end of this statement, so the full size is on disk
        // before it is measured.
        std::ofstream(dir / "lane.pcm", std::ios::binary) << std::string(bytes, '\1');
        EXPECT_EQ(FinalPass::sampleCount(dir / "lane.pcm"), samples) << bytes;
    }
    // A missing lane counts as 0 samples and does not throw, unlike PCMReader::read on a missing
    // file.
    EXPECT_EQ(FinalPass::sampleCount(dir / "missing.pcm"), 0);
}

// A crash during the pass: a child process runs the pass and is killed in the middle of
// it; the next launch resumes the meeting.
namespace {

// The child's whole life: it opens the database and folder of the parent's test, starts recovery
// and then hangs inside the transcription until it is killed.
[[noreturn]] void passUntilKilled()
{
    const std::filesystem::path folder = std::getenv("CORVANE_FINAL_PASS_CHILD");
    MeetingStore store(AppDatabase::open(folder / "Corvane.sqlite"));
    FinalPassDependencies deps {
        store,
        MeetingFiles(folder / "Meetings"),
        [](std::vector<float>, std::vector<double>, std::function<void(double)>)
            -> asio::awaitable<std::vector<TimedText>> {
            std::printf("passing\n");
            // Output to a pipe is buffered, so without the flush the parent would not see the word
            // and would give up waiting.
            std::fflush(stdout);
            // Far longer than the parent waits, so the kill arrives while the pass is still open.
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            auto waiting = timer.async_wait(asio::use_awaitable);
            co_await std::move(waiting);
            co_return std::vector<TimedText> {};
        },
        [](const std::string& text) { return text; },
        []() -> asio::awaitable<std::shared_ptr<OfflineDiarizing>> { co_return nullptr; },
        [](const std::filesystem::path& file) { return PCMReader::read(file); },
    };
    auto runner = std::make_shared<FinalPassRunner>(std::move(deps), [](std::int64_t, std::optional<double>) {});
    syncAwait(runner->recover());
    // recover() can return before the pass is over, so the main thread has to stay for the process
    // to remain alive.
    std::this_thread::sleep_for(std::chrono::hours(1));
    // Leaves without running destructors or returning, so the child cannot go on into the test
    // suite.
    std::_Exit(0);
}

// The initialiser runs before main. With the variable set, the process turns into the crash child
// there and does not reach the tests; otherwise this is just false.
[[maybe_unused]] const bool passChild = std::getenv("CORVANE_FINAL_PASS_CHILD") ? (passUntilKilled(), true) : false;

// Linux offers the running program's path as a link. readlink adds no terminating zero, so its
// result gives the length; on failure it is -1 and the path comes out empty.
std::string selfPath()
{
    char path[4096] = {};
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, std::size_t(std::max<ssize_t>(length, 0)));
}

} // namespace

TEST_F(FinalPassTest, APassCutShortByACrashRunsAgainAtTheNextLaunch)
{
    const auto id = recordedMeeting();
    {
        // The variable both selects the child role and names the folder to share, so the child
        // works on the meeting just recorded here.
        Subprocess child({ { selfPath() }, { { "CORVANE_FINAL_PASS_CHILD", disk.dir.path().string() } } });
        ASSERT_TRUE(child.waitForOutput("passing", 20s)) << child.errors();
        // An end by signal is reported as 128 plus the signal number, here 128 + 9 = 137. This
        // confirms that the child was killed and did not exit by itself.
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
    // The crash left the attempt counted and the audio in place.
    EXPECT_EQ(disk.store.meeting(id)->finalPassAttempts, 1);
    EXPECT_EQ(disk.store.meeting(id)->status, Status::finishing);
    ASSERT_TRUE(disk.files.hasFolder(id));

    // Waits for the first end, because the child's progress went to its own callback and not to
    // this log.
    launchAndRecover(id, 1);

    const auto meeting = disk.store.meeting(id);
    EXPECT_EQ(meeting->status, Status::done);
    // The killed attempt stays counted, since nothing could take it back as a cancellation does.
    // One earlier attempt still allows this pass; had it been cut short too, the next launch would
    // give up.
    EXPECT_EQ(meeting->finalPassAttempts, 2);
    EXPECT_EQ(texts(id), (std::vector<std::string> { "final you", "final them" }));
    EXPECT_FALSE(disk.files.hasFolder(id));
}
