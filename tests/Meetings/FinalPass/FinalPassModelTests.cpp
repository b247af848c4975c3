/*
 * Runs a final pass from recovery to finished transcript with a real Whisper model and Silero
 * voice activity on synthesised speech. The runner picks the meeting up from disk, reads each
 * lane, hands the samples to FileTranscriber and replaces the live lines in the store. There is no
 * diarizer, so the result carries no speakers. Since the model's wording can vary, the test looks
 * for single words and checks order, times and progress instead of whole sentences.
 */
#include "Engine/Speech/Files/FileTranscriber.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Meetings/FinalPass/FinalPassRunner.h"
#include "tests/Meetings/Support/FinalPassFixture.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvane;
using namespace corvane::test;
using Source = MeetingSegmentRecord::Source;

namespace {

// The silence in front shifts the speech within the lane, which gives the test a start time to
// check.
std::vector<float> padded(const std::vector<float>& speech, double before, double after)
{
    auto samples = silence(before);
    samples.insert(samples.end(), speech.begin(), speech.end());
    const auto tail = silence(after);
    samples.insert(samples.end(), tail.begin(), tail.end());
    return samples;
}

// Matches a whole word exactly; part of a longer word does not count.
bool has(const std::vector<std::string>& words, const std::string& word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

TEST(FinalPassWithWhisper, TranscribesBothLanesOfARecordedMeetingAndReplacesTheLiveLines)
{
    // GIVEN a meeting recorded by an earlier launch: espeak-ng speech on both lanes
    MeetingsOnDisk disk;
    const auto id = disk.meeting();
    disk.lane(id, Source::you, padded(speak("Good morning everyone."), 0.5, 1.0));
    disk.lane(id, Source::them, padded(speak("Please call Stella tomorrow.", "en+f3"), 3.0, 1.0));
    disk.live(id, Source::you, std::nullopt, 0.5, 2, "good mourning");
    disk.live(id, Source::them, 1, 3, 5, "please fall");

    // Static, so the model's folder stays until the program exits, not just until the test
    // returns.
    static TempDir vadDir;
    const auto vad = installedSilero(vadDir / "vad");
    // The transcription callback below refers to this object, so it must outlive the runner's
    // work. The callback taking a path can return nothing because the pass hands over samples, not
    // a path.
    FileTranscriber transcriber(
        vad, [](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> { co_return sharedTinyWhisper(); },
        [](std::filesystem::path) -> asio::awaitable<std::vector<float>> { co_return std::vector<float> {}; });
    FinalPassDependencies deps {
        disk.store,
        disk.files,
        [&transcriber](std::vector<float> samples, std::vector<double> cuts, std::function<void(double)> progress) {
            return transcriber.transcribe(std::move(samples), std::move(cuts), Language { "en" }, std::move(progress));
        },
        [](const std::string& text) { return text; },
        []() -> asio::awaitable<std::shared_ptr<OfflineDiarizing>> { co_return nullptr; },
        [](const std::filesystem::path& file) { return PCMReader::read(file); },
    };
    auto progress = std::make_shared<ProgressLog>();
    auto runner = std::make_shared<FinalPassRunner>(
        std::move(deps), [progress](std::int64_t meeting, std::optional<double> f) { (*progress)(meeting, f); });

    // WHEN the next launch recovers it
    syncAwait(runner->recover());
    // Recovery returning does not mean the pass is over, so the test waits for the turn's end in
    // the progress log.
    ASSERT_TRUE(progress->waitForEnd(id));

    // THEN the transcript is Whisper's, lane by lane, and the audio is gone
    const auto lines = disk.store.segments(id);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].source, Source::you);
    EXPECT_EQ(lines[1].source, Source::them);
    // The live "them" line had speaker 1; without a diarizer the final line that replaces it has
    // none.
    for (const auto& line : lines) {
        EXPECT_TRUE(line.isFinal);
        EXPECT_FALSE(line.speaker);
    }
    const auto you = words(lines[0].text);
    const auto them = words(lines[1].text);
    EXPECT_TRUE(has(you, "morning")) << lines[0].text;
    EXPECT_TRUE(has(them, "call") && has(them, "tomorrow")) << lines[1].text;
    // The speech begins 3 s into its lane, so a start above 2 s shows that leading silence was not
    // dropped from the times.
    EXPECT_GT(lines[1].start, 2.0) << "the times are the lane's own";
    EXPECT_EQ(disk.store.meeting(id)->status, MeetingRecord::Status::done);
    EXPECT_FALSE(disk.files.hasFolder(id));
    const auto fractions = progress->of(id);
    ASSERT_GE(fractions.size(), 3U);
    // The last entry is the empty value that ends the turn, so full progress is the one before it.
    // At least three entries means some progress was reported before 1.0.
    EXPECT_EQ(fractions[fractions.size() - 2], 1.0);
    // Stops the runner while the transcriber its callback refers to still exists.
    syncAwait(runner->cancel());
}
