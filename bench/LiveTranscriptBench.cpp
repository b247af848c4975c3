// Live transcription of a meeting against real time: both lanes of a simulated meeting fed
// at the capture's pace in 100 ms chunks through the real live pipeline (the streaming
// voice-activity model, the routed speech model Parakeet, the live diarizer with the
// published speaker model's dimensions, random weights since its weights are not served
// here, and the store), on 2 and on 8 threads. Real time is the reference, and beside it,
// in the same run, the same phrases through the speech model alone: it prints the seconds of
// transcription and of feeding (detector and diarizer) for the meeting's seconds, the
// phrase queue's largest backlog and how long the queue took to drain after the last chunk.
//
//   cmake --build build --target LiveTranscriptBench && build/bench/LiveTranscriptBench [--minutes 3] [--speed 1] [--threads 2,8] [--no-diarizer | --one-at-a-time]
//
// `--speed` feeds faster than real time (a meeting of `minutes` in minutes ÷ speed): a queue
// that holds at speed s holds at real time with s times the margin. Each thread count runs
// in a process of its own. Models come from the test cache (CORVANE_MODEL_CACHE).
#include "Base/Executors.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/Sortformer/NemoArchive.h"
#include "Engine/Speech/Sortformer/SortformerLiveDiarizer.h"
#include "Meetings/Live/LivePipeline.h"
#include "Storage/AppDatabase.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestModels.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace corvane;
using Source = MeetingSegmentRecord::Source;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t rate = 16000;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class T>
T wait(asio::awaitable<T> operation)
{
    return asio::co_spawn(backgroundExecutor(), std::move(operation), asio::use_future).get();
}

void writeRaw(const fs::path& file, const std::vector<float>& samples)
{
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                                std::streamsize(samples.size() * sizeof(float)));
}

std::vector<float> readRaw(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void place(std::vector<float>& track, const std::vector<float>& samples, std::size_t at)
{
    if (track.size() < at + samples.size()) {
        track.resize(at + samples.size(), 0.0F);
    }
    std::copy(samples.begin(), samples.end(), track.begin() + std::ptrdiff_t(at));
}

//! A meeting of `minutes`: the call's two voices and the user take turns, a sentence each,
//! with short pauses and an overlap now and then, as a lively call would.
void makeMeeting(double minutes, const fs::path& you, const fs::path& them)
{
    const std::vector<std::string> lines {
        "Let us go through the budget for the next quarter before anything else.",
        "The numbers look fine but the travel costs went up again this month.",
        "I think we should move the launch to the second week of March.",
        "Could you send the updated slides to the whole team by Friday?",
        "The customer asked for a longer trial and a discount on the second year.",
        "We still have three open issues in the payment flow that block the release.",
        "Sounds good, I will talk to finance and come back to you tomorrow.",
        "Let us keep the meeting short today and pick this up on Thursday.",
    };
    std::vector<std::vector<float>> spoken[3];
    const char* voices[3] = { "en", "en+f3", "en-us" };
    for (int v = 0; v < 3; ++v) {
        for (const auto& line : lines) {
            spoken[v].push_back(test::speak(line, voices[v]));
        }
    }
    std::vector<float> youTrack;
    std::vector<float> themTrack;
    const auto total = std::size_t(minutes * 60 * rate);
    std::size_t at = rate / 2;
    for (std::size_t turn = 0; at < total; ++turn) {
        const int voice = int(turn % 3); // them A, them B, you
        const auto& sentence = spoken[voice][(turn * 5 + turn / 3) % lines.size()];
        place(voice == 2 ? youTrack : themTrack, sentence, at);
        // Every fourth turn the next speaker starts 1 s early; otherwise a pause of 0.8 s.
        at += sentence.size() + (turn % 4 == 3 ? 0 : rate * 8 / 10) - (turn % 4 == 3 ? rate : 0);
    }
    youTrack.resize(total, 0.0F);
    themTrack.resize(total, 0.0F);
    writeRaw(you, youTrack);
    writeRaw(them, themTrack);
}

//! The diarizer with a turn of its own on the matrix library: it waits while a phrase is
//! being transcribed (`--one-at-a-time`), to show what running both at once costs.
class TakingTurns final : public LiveDiarizing {
public:
    TakingTurns(std::shared_ptr<LiveDiarizing> inner, std::shared_ptr<std::binary_semaphore> turn)
        : inner_(std::move(inner)), turn_(std::move(turn))
    {
    }
    DiarizationUpdate feed(std::span<const float> samples) override
    {
        turn_->acquire();
        auto update = inner_->feed(samples);
        turn_->release();
        return update;
    }
    std::vector<SpeakerSpan> finish() override { return inner_->finish(); }

private:
    std::shared_ptr<LiveDiarizing> inner_;
    std::shared_ptr<std::binary_semaphore> turn_;
};

fs::path speakerModelFolder()
{
    const char* cache = std::getenv("CORVANE_MODEL_CACHE");
    const fs::path base = cache && *cache ? fs::path(cache)
                                          : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache" /
                                                "corvane-test-models";
    return base / "sortformer-published-random" / "unpacked";
}

//! One run in this process: prints one JSON-ish line of figures.
int measure(const fs::path& youFile, const fs::path& themFile, double speed, bool diarize, bool turns)
{
    const auto you = readRaw(youFile);
    const auto them = readRaw(themFile);
    const auto work = fs::temp_directory_path() / ("live-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    const auto parakeet = std::make_shared<ParakeetModel>(work / "parakeetV3");
    fs::create_directories(parakeet->folder());
    const auto cached = test::modelFolder(ParakeetModel::repository, ParakeetRecognizer::files());
    for (const auto& name : ParakeetRecognizer::files()) {
        fs::create_symlink(cached / name, parakeet->folder() / name);
    }
    auto vad = test::installedSilero(work / "vad");
    std::shared_ptr<const SortformerModel> speakers;
    std::string speakerModel = "published dimensions";
    if (fs::exists(speakerModelFolder() / "model_config.yaml")) {
        speakers = SortformerModel::load(speakerModelFolder());
    } else {
        NemoArchive::unpack(CORVANE_SOURCE_DIR_FOR_BENCH "/tests/Engine/Speech/Sortformer/fixtures/sortformer-tiny.nemo",
                            work / "sortformer");
        speakers = SortformerModel::load(work / "sortformer");
        speakerModel = "tiny test model (run SortformerBench once for the published dimensions)";
    }
    // Warm: both models loaded and run once before the clock starts.
    wait(parakeet->transcribe(std::vector<float>(you.begin(), you.begin() + 3 * rate), std::nullopt));
    wait(vad->load());

    MeetingStore store(AppDatabase::inMemory());
    const auto meetingID = *store.create("Bench", std::chrono::system_clock::now(), true, {}).id;
    std::mutex lock;
    double transcribing = 0;
    int phrases = 0;
    std::vector<std::vector<float>> heard; //!< every phrase, for the reference afterwards
    auto turn = std::make_shared<std::binary_semaphore>(1);
    std::shared_ptr<LiveDiarizing> diarizer;
    if (diarize) {
        diarizer = std::make_shared<SortformerLiveDiarizer>(speakers);
        if (turns) {
            diarizer = std::make_shared<TakingTurns>(diarizer, turn);
        }
    }
    LivePipelineDependencies deps {
        vad,
        [&, parakeet](std::vector<float> samples) -> asio::awaitable<std::string> {
            {
                std::lock_guard guard(lock);
                heard.push_back(samples);
            }
            const auto start = Clock::now();
            std::string text;
            if (turns) {
                // Off the pipeline's strand: the diarizer blocks that strand while it waits.
                std::function<asio::awaitable<std::string>()> inTurn = [turn, parakeet, &samples]() -> asio::awaitable<std::string> {
                    turn->acquire();
                    auto operation = parakeet->transcribe(std::move(samples), std::nullopt);
                    auto heardText = co_await std::move(operation);
                    turn->release();
                    co_return heardText;
                };
                auto operation = runOn<std::string>(backgroundExecutor(), std::move(inTurn));
                text = co_await std::move(operation);
            } else {
                auto operation = parakeet->transcribe(std::move(samples), std::nullopt);
                text = co_await std::move(operation);
            }
            std::lock_guard guard(lock);
            transcribing += since(start);
            phrases += 1;
            co_return text;
        },
        [](const std::string& text) { return text; },
        diarizer,
        store,
    };
    auto pipeline = std::make_shared<LivePipeline>(meetingID, std::move(deps), [](Source) {});

    const std::size_t chunk = rate / 10;
    const double audio = double(you.size()) / rate;
    double feeding = 0;
    double worstLag = 0; //!< how far feeding fell behind the capture's pace, seconds
    const auto start = Clock::now();
    for (std::size_t at = 0; at < you.size(); at += chunk) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(at) / rate / speed));
        std::this_thread::sleep_until(due);
        worstLag = std::max(worstLag, std::chrono::duration<double>(Clock::now() - due).count());
        const auto end = std::min(at + chunk, you.size());
        const auto fed = Clock::now();
        wait(pipeline->feed(std::vector<float>(you.begin() + long(at), you.begin() + long(end)), Source::you));
        wait(pipeline->feed(std::vector<float>(them.begin() + long(at), them.begin() + long(end)), Source::them));
        feeding += since(fed);
    }
    const double fedAt = since(start);
    wait(pipeline->finish());
    const double drained = since(start) - fedAt;
    // The reference in the same run: the same phrases through the same model one after
    // another, with nothing else running beside it.
    const auto alone = Clock::now();
    for (const auto& phrase : heard) {
        wait(parakeet->transcribe(phrase, std::nullopt));
    }
    const double direct = since(alone);
    std::printf("{\"audio_seconds\": %.1f, \"speed\": %.2f, \"transcribing_seconds\": %.2f, \"alone_seconds\": %.2f, "
                "\"feeding_seconds\": %.2f, "
                "\"phrases\": %d, \"largest_backlog\": %lld, \"drain_seconds\": %.2f, \"feed_lag_seconds\": %.3f, "
                "\"lines\": %zu, \"speaker_model\": \"%s\"}\n",
                audio, speed, transcribing, direct, feeding, phrases, static_cast<long long>(pipeline->largestBacklog()),
                drained, worstLag, store.segments(meetingID).size(), diarize ? speakerModel.c_str() : "none");
    fs::remove_all(work);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    double minutes = 3;
    double speed = 1;
    std::vector<int> threads { 2, 8 };
    bool diarize = true;
    bool turns = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--run" && i + 5 < argc) {
            return measure(argv[i + 1], argv[i + 2], std::stod(argv[i + 3]), std::string(argv[i + 4]) == "1",
                           std::string(argv[i + 5]) == "1");
        } else if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::stod(argv[++i]);
        } else if (arg == "--one-at-a-time") {
            turns = true; // the diarizer waits while a phrase is transcribed
        } else if (arg == "--no-diarizer") {
            diarize = false; // to tell the diarizer's share of the load from the transcriber's
        } else if (arg == "--speed" && i + 1 < argc) {
            speed = std::stod(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            threads.clear();
            std::stringstream list(argv[++i]);
            for (std::string t; std::getline(list, t, ',');) {
                threads.push_back(std::stoi(t));
            }
        }
    }
    const auto dir = fs::temp_directory_path() / "live-transcript-bench";
    fs::create_directories(dir);
    const auto you = dir / "you.f32";
    const auto them = dir / "them.f32";
    makeMeeting(minutes, you, them);
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::printf("A %.1f-minute meeting, both lanes, fed at %.1fx real time\n", minutes, speed);
    for (const int n : threads) {
        const std::string env = "OPENBLAS_NUM_THREADS=" + std::to_string(n) + " CORVANE_KERNEL_THREADS=" + std::to_string(n);
        std::printf("== %d threads ==\n", n);
        std::fflush(stdout);
        const auto command = env + " " + self + " --run " + you.string() + " " + them.string() + " " + std::to_string(speed) +
                             (diarize ? " 1" : " 0") + (turns ? " 1" : " 0");
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "the run on %d threads failed\n", n);
        }
    }
    std::printf("Read: transcribing_seconds / (audio_seconds / speed) below 1 keeps up with the capture;\n"
                "alone_seconds is the same phrases through the model with nothing beside it (the load's\n"
                "reference); the largest backlog is the most phrases waiting at once.\n");
    return 0;
}
