// Models side by side on their own MLX threads, against the same work on one shared thread
// in the same run.
//
//   cmake --build build --target MlxThreadsBench
//   build/bench/MlxThreadsBench LLM_FOLDER WHISPER_FOLDER
//
// LLM_FOLDER: a chat model folder (the test cache's reference/smollm2-*); WHISPER_FOLDER: the
// cached openai/whisper-tiny. Prints, with ratios to the work alone:
//   - a short cleanup (24 tokens) alone, beside a 160-token notes generation of another
//     instance on its own thread, and queued behind that generation on one shared thread;
//   - a Whisper transcription of 12 s of speech and a 32-token generation, one after the
//     other and at once.
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/LLM/QwenTokenizerLoader.h"
#include "Engine/LLM/ModelContainer.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/Speech/Whisper/WhisperRecognizer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

//! Runs `job` on `worker` and returns a future of the seconds from now until it finished.
std::future<double> timed(MlxWorker& worker, std::function<void()> job)
{
    auto done = std::make_shared<std::promise<double>>();
    auto result = done->get_future();
    const auto start = Clock::now();
    worker.post([job = std::move(job), done, start] {
        job();
        done->set_value(secondsSince(start));
    });
    return result;
}

//! A container loaded on `worker` and released there.
std::shared_ptr<const ModelContainer> loadOn(const std::shared_ptr<MlxWorker>& worker, const fs::path& folder)
{
    std::shared_ptr<const ModelContainer> container;
    timed(*worker, [&] { container = ModelContainer::load(folder, QwenTokenizerLoader { HubClient(folder) }, worker); })
        .wait();
    return container;
}

//! A greedy chat generation of exactly `tokens` tokens.
std::function<void()> generation(const std::shared_ptr<const ModelContainer>& model, int tokens)
{
    return [model, tokens] {
        GenerationParameters parameters;
        parameters.maxTokens = tokens;
        const std::vector<QwenTokenizer::Message> chat {
            { { "role", "system" }, { "content", "You clean up dictated text." } },
            { { "role", "user" }, { "content", "so um the meeting is uh moved to thursday /no_think" } },
        };
        generateTokens(model->model, model->tokenizer.applyChatTemplate(chat), parameters, {}, [](int) {}, {});
    };
}

std::vector<float> speech(const fs::path& dir)
{
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.f32";
    const std::string text = "Please call Stella and ask her to bring these things with her from the store. "
                             "Our meeting starts in the morning in the main conference room.";
    if (std::system(("espeak-ng -v en -s 160 -w " + wav.string() + " \"" + text + "\"").c_str()) != 0
        || std::system(("sox " + wav.string() + " -t raw -e floating-point -b 32 -c 1 -r 16000 " + raw.string())
                           .c_str())
            != 0) {
        throw std::runtime_error("espeak-ng or sox failed");
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    if (argc < 3) {
        std::cerr << "usage: MlxThreadsBench LLM_FOLDER WHISPER_FOLDER\n";
        return 2;
    }
    const fs::path llmFolder = argv[1], whisperFolder = argv[2];
    const auto work = fs::temp_directory_path() / ("corvane-mlx-threads-" + std::to_string(::getpid()));
    fs::create_directories(work);

    // The cleanup and the notes model: two instances, each on its own thread.
    auto cleanupThread = std::make_shared<MlxWorker>();
    auto notesThread = std::make_shared<MlxWorker>();
    const auto cleanup = loadOn(cleanupThread, llmFolder);
    const auto notes = loadOn(notesThread, llmFolder);
    timed(*cleanupThread, generation(cleanup, 4)).wait(); // warm-up
    timed(*notesThread, generation(notes, 4)).wait();

    const double alone = timed(*cleanupThread, generation(cleanup, 24)).get();
    auto notesRun = timed(*notesThread, generation(notes, 160));
    const double beside = timed(*cleanupThread, generation(cleanup, 24)).get();
    notesRun.wait();
    // One thread for both, as before: the cleanup queues behind the notes.
    auto sharedNotes = timed(*notesThread, generation(notes, 160));
    const double behind = timed(*notesThread, generation(cleanup, 24)).get();
    sharedNotes.wait();
    std::cout << "cleanup (24 tokens): alone " << alone << " s, beside notes on its own thread " << beside
              << " s (" << beside / alone << "x), behind notes on one shared thread " << behind << " s ("
              << behind / alone << "x)\n";

    // Whisper and the language model, one after the other and at once.
    auto whisperThread = std::make_shared<MlxWorker>();
    std::shared_ptr<const WhisperRecognizer> recognizer;
    timed(*whisperThread, [&] { recognizer = WhisperRecognizer::load(whisperFolder); }).wait();
    const auto samples = speech(work);
    WhisperDecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    std::string heardAlone, heardTogether;
    auto transcribe = [&](std::string& into) {
        return [&, target = &into] { *target = recognizer->transcribe(samples, options).text; };
    };
    timed(*whisperThread, transcribe(heardAlone)).wait(); // warm-up
    const double whisperAlone = timed(*whisperThread, transcribe(heardAlone)).get();
    const double llmAlone = timed(*cleanupThread, generation(cleanup, 32)).get();
    const auto start = Clock::now();
    auto w = timed(*whisperThread, transcribe(heardTogether));
    auto l = timed(*cleanupThread, generation(cleanup, 32));
    w.wait();
    l.wait();
    const double together = secondsSince(start);
    std::cout << "whisper " << whisperAlone << " s + generation " << llmAlone << " s one after the other "
              << whisperAlone + llmAlone << " s; at once " << together << " s ("
              << together / (whisperAlone + llmAlone) << "x of the sum, "
              << together / std::max(whisperAlone, llmAlone) << "x of the longer); same text: "
              << (heardAlone == heardTogether ? "yes" : "no") << "\n";
    fs::remove_all(work);
    return 0;
}
