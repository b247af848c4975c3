// Real-time factor and peak memory of the Whisper recogniser on a 60 s English recording,
// beside the reference MLX implementation (mlx-whisper) on the same weights in the same run.
//
//   cmake --build build --target bench && build/bench/WhisperBench
//
// Each measurement runs in a process of its own so that its peak memory is its own. The
// reference runs twice: with the BLAS its MLX wheel carries, and with the system OpenBLAS
// that the application links (the same matrix library as ours), so the ratio can be read
// both ways.
#include "Engine/Hub/HubClient.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Whisper/WhisperRecognizer.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// An empty CORVANE_MODEL_CACHE counts as unset. Without HOME the folder is
// /tmp/.cache/corvane-test-models.
fs::path cacheFolder()
{
    if (const char* cache = std::getenv("CORVANE_MODEL_CACHE"); cache && *cache) return cache;
    return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache" / "corvane-test-models";
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

//! 60 s of espeak-ng speech in two voices with short pauses, as raw 16 kHz float32.
fs::path makeRecording(const fs::path& dir)
{
    const std::vector<std::string> lines {
        "Please call Stella and ask her to bring these things with her from the store.",
        "I would like to book a table for two people tomorrow evening.",
        "The weather today is sunny with a light breeze from the west.",
        "Our meeting starts in the morning in the main conference room.",
    };
    std::string parts;
    for (int i = 0; i < 12; ++i) {
        const auto wav = dir / ("part" + std::to_string(i) + ".wav");
        // Sentences repeat every 4 parts and voices every 2, so each sentence is heard three
        // times, always in the same voice. The text passes through the shell in double quotes, so
        // a new sentence must not contain a double quote, dollar sign, backtick or backslash.
        run("espeak-ng -v " + std::string(i % 2 ? "en+f3" : "en") + " -s 160 -w " + wav.string() + " \"" +
            lines[std::size_t(i) % lines.size()] + "\"");
        parts += " " + wav.string() + " " + (dir / "pause.wav").string();
        // Made once and joined after each part. Sox joins only inputs of equal rate and channel
        // count, so 22050 Hz mono has to match what espeak-ng writes.
        if (i == 0) run("sox -n -r 22050 -c 1 " + (dir / "pause.wav").string() + " trim 0 1.2");
    }
    const auto raw = dir / "minute.f32";
    // Padding before trimming gives exactly 60 s whether the speech is shorter or longer: 960,000
    // samples, 3,840,000 bytes.
    run("sox" + parts + " -t raw -e floating-point -b 32 -c 1 -r 16000 " + raw.string() + " pad 0 60 trim 0 60");
    return raw;
}

// Takes the bytes as floats in the machine's own byte order and drops an incomplete last one: 10
// bytes give 2 samples. A file that cannot be opened gives an empty vector.
std::vector<float> readRaw(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

struct Measurement {
    double seconds = 0;
    double peakBytes = 0;
    std::string text;
};

//! Our recogniser in a child process: load, one warm-up window, then the timed transcription.
Measurement measureOurs(const fs::path& model, const fs::path& recording)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    // The model is loaded only after the fork, so its memory counts for the child and is gone
    // before the next measurement. Only the calling thread lives on in the child, so worker
    // threads started in the parent would be missing there.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const auto samples = readRaw(recording);
        auto recognizer = WhisperRecognizer::load(model);
        WhisperDecodingOptions options;
        options.language = "en";
        options.detectLanguage = false;
        // Three seconds, or 48,000 samples, whose result is dropped: one-time costs of the first
        // call stay out of the timing. The recording must be at least that long.
        recognizer->transcribe(std::vector<float>(samples.begin(), samples.begin() + 16000 * 3), options);
        const auto start = std::chrono::steady_clock::now();
        const auto result = recognizer->transcribe(samples, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is in KiB on Linux, hence the factor 1024, and is the peak since the process
        // began, so loading and warm-up count too.
        const auto json = nlohmann::json { { "seconds", seconds }, { "peak_bytes", double(usage.ru_maxrss) * 1024 },
                                           { "text", result.text } }.dump();
        [[maybe_unused]] auto written = ::write(pipeEnds[1], json.data(), json.size());
        ::close(pipeEnds[1]);
        // Leaves without flushing stdio or running exit handlers: text the parent had printed but
        // not yet flushed was copied by the fork and would otherwise appear twice.
        std::_Exit(0);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[4096];
    // Reads until end of file, which comes only once every write end is closed, the parent's own
    // included. Reading comes before waitpid because a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ends before writing leaves out empty, and parse then throws, which is how its
    // failure shows.
    const auto json = nlohmann::json::parse(out);
    return { json["seconds"], json["peak_bytes"], json["text"] };
}

Measurement measureReference(const fs::path& model, const fs::path& recording, const fs::path& work, bool openBlas,
                             int repeat)
{
    // The folder above the one holding this source: /src/bench/WhisperBench.cpp gives /src.
    const auto source = fs::path(__FILE__).parent_path().parent_path();
    const std::string python = (source / ".venv/bin/python").string();
    const std::string script = (source / "tests/Engine/Speech/whisper_oracle.py").string();
    const auto out = work / "reference.json";
    // The preload stands in front of the command and so applies to this run alone; the system
    // library's symbols are then found before those of the wheel's BLAS. Both variants write the
    // same reference.json, so it is read before the next run.
    std::string command = (openBlas ? "LD_PRELOAD=$(ls /usr/lib/x86_64-linux-gnu/libopenblas.so.0) " : std::string()) +
        python + " " + script + " " + model.string() + " " + work.string() + " " + recording.string() +
        " --language en --repeat " + std::to_string(repeat) + " > " + out.string();
    run(command);
    std::ifstream in(out);
    const auto json = nlohmann::json::parse(in);
    return { json["seconds"], json["peak_bytes"], json["text"] };
}

} // namespace

int main()
{
    corvane::kernels::setUpProcessMemory();
    // CORVANE_BENCH_MLX_OPERATIONS=1 measures the MLX operations our kernels replace instead.
    if (const char* mlx = std::getenv("CORVANE_BENCH_MLX_OPERATIONS"); mlx != nullptr && std::strcmp(mlx, "1") == 0) {
        // Set before the fork in measureOurs, so that the child inherits it.
        kernels::useMlxOperations(true);
    }
    const auto work = fs::temp_directory_path() / ("corvane-whisper-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const auto recording = makeRecording(work);
    const double audioSeconds = double(fs::file_size(recording)) / sizeof(float) / 16000.0;
    std::printf("recording: %.1f s of espeak-ng speech\n\n", audioSeconds);
    std::printf("%-14s %-28s %9s %8s %10s\n", "model", "implementation", "seconds", "RTF", "peak MiB");
    for (const char* variant : { "openai_whisper-tiny", "openai_whisper-base" }) {
        const auto repo = *WhisperVariants::repository(variant);
        const auto model = HubClient(cacheFolder()).snapshot(repo, "main", WhisperVariants::files());
        const auto ours = measureOurs(model, recording);
        const auto withOpenBlas = measureReference(model, recording, work, true, 2);
        const auto asShipped = measureReference(model, recording, work, false, 1);
        // The RTF column is audio time over run time, so higher is faster: 60 s transcribed in 4 s
        // prints 15.00.
        const auto row = [&](const char* name, const Measurement& m) {
            std::printf("%-14s %-28s %9.2f %8.2f %10.0f\n", repo.c_str() + 7, name, m.seconds, audioSeconds / m.seconds,
                        m.peakBytes / 1048576.0);
        };
        row("corvane (C++, MLX)", ours);
        row("reference, system OpenBLAS", withOpenBlas);
        row("reference, as shipped", asShipped);
        std::printf("%-14s ratio (reference time / ours): %.2f with the same BLAS, %.2f as shipped\n", "",
                    withOpenBlas.seconds / ours.seconds, asShipped.seconds / ours.seconds);
        std::printf("%-14s ours:      %s\n%-14s reference: %s\n\n", "", ours.text.c_str(), "", withOpenBlas.text.c_str());
    }
    fs::remove_all(work);
    return 0;
}
