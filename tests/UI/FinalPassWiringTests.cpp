#include "UI/App/AppEnvironment.h"

#include "Meetings/Files/PCMWriter.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Source = MeetingSegmentRecord::Source;

TEST(FinalPassWiring, AMeetingLeftByAnEarlierLaunchWaitsWithItsAudioWhileTheSpeechModelsAreMissing)
{
    // GIVEN an onboarded user without models (the hub unreachable) and a meeting an earlier
    // launch stopped, with its audio and live lines
    asio::io_context io;
    test::TempDir folder;
    std::ofstream(folder / "settings.json") << R"({"onboardingCompleted": true, "hubEndpoint": "http://127.0.0.1:9"})";
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    auto& store = env.meetingStore();
    auto meeting = store.create("Earlier", std::chrono::system_clock::now() - 1h, true, {});
    meeting.status = MeetingRecord::Status::finishing;
    meeting.endedAt = meeting.startedAt + 1s;
    store.update(meeting);
    const auto id = *meeting.id;
    const auto& files = env.meetings().files();
    files.createFolder(id);
    for (const auto source : { Source::you, Source::them }) {
        PCMWriter writer(files.audioURL(id, source));
        writer.write(std::vector<float>(16000, 0.1F));
        writer.close();
    }
    MeetingSegmentRecord live { std::nullopt, id, Source::you, std::nullopt, 0, 1, "live words", false };
    store.insertSegment(live);
    std::vector<std::optional<double>> progress;
    env.finalPass().onProgress = [&](std::int64_t meetingID, std::optional<double> fraction) {
        if (meetingID == id) {
            progress.push_back(fraction);
        }
    };
    test::LogRecorder logs;

    // WHEN the application starts and recovers it
    env.start();
    ASSERT_TRUE(test::runUntil(io, [&] { return !progress.empty() && !progress.back(); }, 20s));

    // THEN the pass could not run: no attempt counted, the audio and live lines kept
    const auto after = store.meeting(id);
    EXPECT_EQ(after->status, MeetingRecord::Status::finishing);
    EXPECT_EQ(after->finalPassAttempts, 0);
    EXPECT_TRUE(files.hasFolder(id));
    EXPECT_EQ(store.segments(id).size(), 1U);
    EXPECT_EQ(logs.count("Final pass for meeting " + std::to_string(id) + " couldn't run"), 1U);
    // The turn's end is reported just before the runner goes idle.
    EXPECT_TRUE(test::runUntil(io, [&] { return !env.finalPass().isRunning(); }, 5s));
    EXPECT_TRUE(env.finalPass().progress().empty());
}

TEST(FinalPassWiring, AStoppedMeetingIsHandedToTheFinalPass)
{
    asio::io_context io;
    test::TempDir folder;
    AppEnvironment env(io.get_executor(), { AppPaths(folder / "Corvane"), folder / "settings.json", 16ull << 30 });
    auto meeting = env.meetingStore().create("Stopped", std::chrono::system_clock::now(), false, {});
    meeting.status = MeetingRecord::Status::finishing;
    env.meetingStore().update(meeting);
    bool ended = false;
    env.finalPass().onProgress = [&](std::int64_t id, std::optional<double> fraction) {
        ended = ended || (id == *meeting.id && !fraction);
    };

    // WHEN the meeting controller's after-meeting work runs (here: a meeting without audio)
    ASSERT_TRUE(env.meetings().finished);
    asio::co_spawn(io, env.meetings().finished(*meeting.id), asio::detached);
    ASSERT_TRUE(test::runUntil(io, [&] { return ended; }, 10s));

    EXPECT_EQ(env.meetingStore().meeting(*meeting.id)->status, MeetingRecord::Status::done);
}

} // namespace
} // namespace corvane
