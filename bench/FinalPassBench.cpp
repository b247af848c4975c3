// The final pass of a meeting beside the bare file transcription of the same audio, in the
// same run: both lanes of a recorded meeting (espeak-ng speech with pauses, different
// sentences and voices per lane) go through the real runner (lane files read back, the
// file transcription with the voice-activity model and the speech model, echo filter,
// one store write, the folder deleted), and the same samples through `FileTranscriber`
// alone. The speaker models are not served here, so the pass runs without diarization.
//
//   cmake --build build --target FinalPassBench
//   build/bench/FinalPassBench [--minutes 2] [--model parakeet|whisper-tiny] [--runs 3]
//
// Bare and pass runs alternate (and so does their order); the fastest of each is compared (the machine is shared, and
// the fastest run is the one least slowed by others).
// The figure for a 60-minute meeting is extrapolated linearly from the run's length (both
// transcriptions are per speech segment, so their cost grows with the speech in the lanes).
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Files/FileTranscriber.h"
#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Meetings/FinalPass/FinalPassRunner.h"
#include "Meetings/Files/PCMReader.h"
#include "Meetings/Files/PCMWriter.h"
#include "Storage/AppDatabase.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"
#include "tests/support/WhisperTestModel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;
using Source = MeetingSegmentRecord::Source;

namespace {

//! `minutes` of sentences in `voices`, with pauses of 1 to 5 s between them.
std::vector<float> lane(double minutes, const std::vector<std::string>& lines, const std::vector<std::string>& voices,
                        int offset)
{
    std::vector<std::vector<float>> parts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        parts.push_back(test::speak(lines[i], voices[i % voices.size()]));
    }
    std::vector<float> out;
    const auto total = std::size_t(minutes * 60 * 16000);
    for (std::size_t i = 0; out.size() < total; ++i) {
        const auto pause = test::silence(1.0 + double((i + std::size_t(offset)) % 5));
        out.insert(out.end(), pause.begin(), pause.end());
        const auto& part = parts[i % parts.size()];
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(total);
    return out;
}

//! The Parakeet files of the shared test cache, linked into a folder of the bench's own.
std::shared_ptr<SpeechModel> parakeet(const fs::path& dir)
{
    const char* cache = std::getenv("CORVANE_MODEL_CACHE");
    const fs::path base = cache && *cache ? fs::path(cache)
                                          : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") /
                                                ".cache" / "corvane-test-models";
    const auto files = base / "models/nvidia/parakeet-tdt-0.6b-v3";
    if (!ParakeetModel::isComplete(files)) {
        throw std::runtime_error("Parakeet is not in " + files.string() + " (run its model tests once)");
    }
    fs::create_directories(dir / "models" / "nvidia");
    fs::create_directory_symlink(files, dir / "models" / "nvidia" / "parakeet-tdt-0.6b-v3");
    return std::make_shared<ParakeetModel>(dir);
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    double minutes = 2;
    int runs = 3;
    std::string modelName = "parakeet";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes")) {
            minutes = std::atof(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--runs")) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--model")) {
            modelName = argv[i + 1];
        }
    }
    test::TempDir dir;
    const auto you = lane(minutes,
                          { "Good morning everyone, thanks for joining the call.",
                            "I looked at the numbers for the second quarter yesterday.",
                            "Can we move the review to Thursday afternoon?" },
                          { "en" }, 0);
    const auto them = lane(minutes,
                           { "The committee met on Tuesday to review the budget for the coming year.",
                             "After a long discussion, they agreed to increase funding for the library.",
                             "Several residents asked about the new bus routes and the survey in the spring." },
                           { "en+f3", "en+m3" }, 2);

    auto vad = test::installedSilero(dir / "vad");
    std::shared_ptr<SpeechModel> speech = modelName == "parakeet" ? parakeet(dir / "parakeet") : test::sharedTinyWhisper();
    const std::optional<Language> language; // automatic detection: what the router gives Parakeet
    FileTranscriber transcriber(
        vad, [speech](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> { co_return speech; },
        [](fs::path) -> asio::awaitable<std::vector<float>> { co_return std::vector<float> {}; });

    // Loads both models outside the timings.
    test::syncAwait(transcriber.transcribe(std::vector<float>(you.begin(), you.begin() + 16000 * 10), {}, language, {}),
                    std::chrono::minutes(30));

    auto bare = [&] {
        const auto start = Clock::now();
        std::size_t pieces = 0;
        for (const auto* samples : { &you, &them }) {
            pieces += test::syncAwait(transcriber.transcribe(*samples, {}, language, {}), std::chrono::minutes(120)).size();
        }
        return std::pair { seconds(Clock::now() - start), pieces };
    };

    auto pass = [&] {
        MeetingStore store(AppDatabase::open(dir / "Corvane.sqlite"));
        MeetingFiles files(dir / "Meetings");
        auto meeting = store.create("Bench", std::chrono::system_clock::now() - std::chrono::hours(1), true, {});
        meeting.status = MeetingRecord::Status::finishing;
        store.update(meeting);
        const auto id = *meeting.id;
        files.createFolder(id);
        for (const auto& [source, samples] : { std::pair { Source::you, &you }, std::pair { Source::them, &them } }) {
            PCMWriter writer(files.audioURL(id, source));
            writer.write(*samples);
            writer.close();
        }
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        FinalPassDependencies deps {
            store,
            files,
            [&](std::vector<float> samples, std::vector<double> cuts, std::function<void(double)> progress) {
                return transcriber.transcribe(std::move(samples), std::move(cuts), language, std::move(progress));
            },
            [](const std::string& text) { return text; },
            []() -> asio::awaitable<std::shared_ptr<OfflineDiarizing>> { co_return nullptr; },
            [](const fs::path& file) { return PCMReader::read(file); },
        };
        auto runner = std::make_shared<FinalPassRunner>(std::move(deps), [&](std::int64_t, std::optional<double> f) {
            if (!f) {
                std::lock_guard guard(lock);
                done = true;
                ended.notify_all();
            }
        });
        const auto start = Clock::now();
        test::syncAwait(runner->enqueue(id));
        {
            std::unique_lock guard(lock);
            ended.wait(guard, [&] { return done; });
        }
        const double elapsed = seconds(Clock::now() - start);
        const auto stored = store.segments(id);
        if (store.meeting(id)->status != MeetingRecord::Status::done || files.hasFolder(id)) {
            throw std::runtime_error("the pass did not finish the meeting");
        }
        return std::pair { elapsed, stored.size() };
    };

    std::vector<double> bareTimes;
    std::vector<double> passTimes;
    std::size_t barePieces = 0;
    std::size_t lines = 0;
    for (int run = 0; run < runs; ++run) {
        // The order alternates, so that neither side always runs second.
        std::pair<double, std::size_t> bareRun;
        std::pair<double, std::size_t> passRun;
        if (run % 2 == 0) {
            bareRun = bare();
            passRun = pass();
        } else {
            passRun = pass();
            bareRun = bare();
        }
        const auto [b, pieces] = bareRun;
        const auto [p, stored] = passRun;
        bareTimes.push_back(b);
        passTimes.push_back(p);
        barePieces = pieces;
        lines = stored;
        std::printf("  run %d: bare %.2f s, pass %.2f s\n", run + 1, b, p);
    }
    const double reference = *std::min_element(bareTimes.begin(), bareTimes.end());
    const double passTime = *std::min_element(passTimes.begin(), passTimes.end());
    const double audio = minutes * 60;
    std::printf("final pass, %s, a %.1f-minute meeting (both lanes, %.0f s of audio each), fastest of %d\n",
                modelName.c_str(), minutes, audio, runs);
    std::printf("  bare file transcription of both lanes: %.2f s, %zu pieces\n", reference, barePieces);
    std::printf("  final pass:                            %.2f s, %zu lines stored\n", passTime, lines);
    std::printf("  ratio pass / bare: %.3f\n", passTime / reference);
    std::printf("  speed: %.1fx real time per meeting minute (both lanes)\n", audio / passTime);
    std::printf("  a 60-minute meeting, extrapolated: %.0f s pass, %.0f s bare\n", passTime * 60 / minutes,
                reference * 60 / minutes);
    return 0;
}
