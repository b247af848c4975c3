// Latency, real-time factor, load time and peak memory of the Parakeet recogniser beside
// the transformers reference (tests/Engine/Speech/parakeet_oracle.py) on the same weights
// and the same audio, in the same run, on the same number of threads.
//
//   cmake --build build --target ParakeetBench
//   build/bench/ParakeetBench --threads 2,8 [--long-minutes 10] [--precision float32,bfloat16]
//                             [--python /work/venvs/<branch>/venv/bin/python]
//
// Each measurement runs in a process of its own so that its peak memory is its own. Our
// side's threads are the kernel pool's (CORVANE_KERNEL_THREADS) and OpenBLAS's
// (OPENBLAS_NUM_THREADS, for the products without a weight); the reference's are torch's.
// Each precision of ours runs beside the same reference figures.
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// Filled by recording() with one sentence for each clip it appends, and split by words() in main
// for files longer than 60 s. The --ours child returns before any audio is made, so it stays empty
// there.
std::string recordingScript; //!< what the recording says, for its word error rate

// A non-empty CORVANE_MODEL_CACHE wins, then HOME, then /tmp. The child inherits the environment
// and calls this itself, while the reference gets the path as an argument, so both load the same
// folder.
fs::path modelFolder()
{
    const char* cache = std::getenv("CORVANE_MODEL_CACHE");
    const fs::path base = cache && *cache ? fs::path(cache)
                                          : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") /
                                                ".cache" / "corvane-test-models";
    return base / "models/nvidia/parakeet-tdt-0.6b-v3";
}

// A non-zero status becomes an exception that nothing here catches, so a failed espeak-ng or sox
// ends the benchmark before anything is timed.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// A file that cannot be opened gives an empty vector, and bytes beyond the last whole float are
// dropped: 10 bytes give 2 samples.
std::vector<float> readRaw(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void writeRaw(const fs::path& file, const std::vector<float>& samples)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
}

// Each call overwrites the same two files, so the samples are read back before returning. The text
// goes to the shell between double quotes and must hold no quote marks, dollar signs or backticks.
std::vector<float> speak(const fs::path& dir, const std::string& text, const std::string& voice)
{
    const auto wav = dir / "speech.wav", raw = dir / "speech.f32";
    run("espeak-ng -v " + voice + " -s 160 -w " + wav.string() + " \"" + text + "\"");
    // Mono float32 at 16 kHz is the layout that readRaw and every sample count in this benchmark
    // rely on.
    run("sox " + wav.string() + " -t raw -e floating-point -b 32 -c 1 -r 16000 " + raw.string());
    return readRaw(raw);
}

//! Speech cut or padded with silence to `seconds`.
std::vector<float> utterance(const fs::path& dir, double seconds)
{
    const std::string text =
        "Please send me the report by Friday. I need to check the numbers before the meeting, and the "
        "committee wants the final figures for the library and the public gardens next week.";
    auto samples = speak(dir, text, "en");
    samples.resize(std::size_t(seconds * 16000), 0.0f);
    return samples;
}

//! A recording of `minutes` minutes: sentences in several voices with pauses between them.
std::vector<float> recording(const fs::path& dir, double minutes)
{
    const std::vector<std::string> lines {
        "The committee met on Tuesday to review the budget for the coming year.",
        "After a long discussion, they agreed to increase funding for the library.",
        "The mayor thanked everyone for their patience and promised to publish the numbers.",
        "Several residents asked about the new bus routes and the survey in the spring.",
    };
    const std::vector<std::string> voices { "en", "en+f3", "en+m3", "en+f2" };
    std::vector<std::vector<float>> parts;
    // Each sentence is synthesised once and then reused. Lines and voices are paired by index, so
    // there must be at least as many voices as lines.
    for (std::size_t i = 0; i < lines.size(); ++i) parts.push_back(speak(dir, lines[i], voices[i]));
    std::vector<float> out;
    // A clip goes in only if all of it fits, so the script never lists a sentence that the audio
    // cuts off. The pause is not part of this test and may run past the end.
    for (std::size_t i = 0; out.size() + parts[i % parts.size()].size() <= std::size_t(minutes * 60 * 16000); ++i) {
        const auto& part = parts[i % parts.size()];
        recordingScript += lines[i % lines.size()] + " ";
        out.insert(out.end(), part.begin(), part.end());
        // The pauses cycle through about 0.4, 0.7 and 1.0 s. With four sentences against three
        // lengths, the same pairing returns only after 12 clips.
        out.insert(out.end(), std::size_t(16000 * (0.4 + 0.3 * double(i % 3))), 0.0f);
    }
    // Trims a last pause that ran over, or fills the remainder with silence: 10 minutes is exactly
    // 9,600,000 samples.
    out.resize(std::size_t(minutes * 60 * 16000));
    return out;
}

// Lower-cases runs of letters, digits and apostrophes and drops the rest, so case and punctuation
// do not count as word errors: "Friday. I" gives "friday" and "i".
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed.
    for (char ch : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '\'') {
            word += char(std::tolower(static_cast<unsigned char>(ch)));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

//! Word error rate in percent of the reference's words (Levenshtein over words).
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis)
{
    // One row of the edit table is enough: after round i, row[j] is the distance between the first
    // i reference words and the first j hypothesis words. Row zero is j insertions.
    std::vector<std::size_t> row(hypothesis.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        // Holds the previous row's value at j - 1, which the update of row[j - 1] has already
        // overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t up = row[j];
            // The choices are a deletion, an insertion, or a match or substitution. For "the red
            // cat" against "the cat" the row goes 0 1 2, then 1 0 1, 2 1 1 and 3 2 1: one error in
            // three words, 33.3 %.
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1) });
            diagonal = up;
        }
    }
    // Extra hypothesis words count too, so the rate can exceed 100. An empty reference gives 0
    // instead of a division by zero.
    return reference.empty() ? 0.0 : 100.0 * double(row[hypothesis.size()]) / double(reference.size());
}

// Linux reports ru_maxrss in KiB, hence two divisions by 1024. It is a high-water mark for the
// whole process, so it includes loading the model and never falls from one file to the next.
double peakGiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

//! Our side, in this process: load, then each file warm (best of `repeat`).
int measureOurs(const std::vector<std::string>& files, int repeat, kernels::LinearPrecision precision)
{
    const auto start = Clock::now();
    auto recognizer = ParakeetRecognizer::load(modelFolder(), precision);
    // This object must come first: main takes entry 0 as the load time and entry i + 1 as file i.
    std::cout << nlohmann::json { { "load_seconds", seconds(start) } }.dump() << std::endl;
    for (const auto& file : files) {
        const auto samples = readRaw(file);
        double best = 1e30;
        std::string text;
        const int runs = samples.size() > 60 * 16000 ? 1 : repeat; // long recordings once
        for (int i = 0; i < runs; ++i) {
            const auto began = Clock::now();
            text = recognizer->recognize(samples).text;
            best = std::min(best, seconds(began));
        }
        std::cout << nlohmann::json { { "file", file }, { "seconds", best }, { "text", text }, { "peak_gib", peakGiB() } }
                         .dump()
                  << std::endl;
    }
    return 0;
}

// Collects the JSON objects a command prints, one per line. Other output is skipped because
// parsing runs without exceptions and yields a non-object. A command that prints none gives an
// empty vector, and main then prints no rows for it.
std::vector<nlohmann::json> lines(const std::string& command)
{
    std::vector<nlohmann::json> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[1 << 16];
    while (fgets(buffer, sizeof buffer, pipe)) {
        auto parsed = nlohmann::json::parse(buffer, nullptr, false);
        if (parsed.is_object()) out.push_back(parsed);
    }
    pclose(pipe);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    std::vector<int> threads { 2, 8 };
    double longMinutes = 10;
    std::string python = "/work/venvs/i18-parakeet/venv/bin/python";
    std::vector<std::string> oursFiles;
    std::vector<std::string> precisions { "float32" };
    int repeat = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Child mode: the next word is the precision and everything after it is a file, so this
        // option must come first on the command line that main builds.
        if (arg == "--ours" && i + 1 < argc) {
            const auto precision = std::string(argv[++i]) == "bfloat16" ? kernels::LinearPrecision::bfloat16
                                                                        : kernels::LinearPrecision::float32;
            for (++i; i < argc; ++i) oursFiles.push_back(argv[i]);
            return measureOurs(oursFiles, repeat, precision);
        }
        if (arg == "--precision" && i + 1 < argc) {
            precisions.clear();
            std::stringstream list(argv[++i]);
            for (std::string p; std::getline(list, p, ',');) precisions.push_back(p);
        }
        if (arg == "--threads" && i + 1 < argc) {
            threads.clear();
            std::stringstream list(argv[++i]);
            for (std::string t; std::getline(list, t, ',');) threads.push_back(std::stoi(t));
        } else if (arg == "--long-minutes" && i + 1 < argc) {
            longMinutes = std::stod(argv[++i]);
        } else if (arg == "--python" && i + 1 < argc) {
            python = argv[++i];
        }
    }
    const auto dir = fs::temp_directory_path() / "parakeet-bench";
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (double s : { 2.0, 6.0, 20.0 }) {
        const auto file = dir / ("utterance-" + std::to_string(int(s)) + "s.f32");
        writeRaw(file, utterance(dir, s));
        files.push_back(file.string());
    }
    std::string longFile;
    // Zero minutes leaves longFile empty, and the recording is then left out of both commands.
    if (longMinutes > 0) {
        longFile = (dir / "recording.f32").string();
        writeRaw(longFile, recording(dir, longMinutes));
    }
    // Resolved here because /proc/self in the child's command line would refer to the shell.
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string oracle = std::string(CORVANE_SOURCE_DIR_FOR_BENCH) + "/tests/Engine/Speech/parakeet_oracle.py";
    for (int n : threads) {
        std::string all;
        for (const auto& f : files) all += " " + f;
        if (!longFile.empty()) all += " " + longFile;
        // Runs once per thread count, and its results serve every precision below. The files go in
        // the same order to both sides, since results are matched by position.
        const auto theirs = lines(python + " " + oracle + " " + modelFolder().string() + all + " --threads " +
                                  std::to_string(n) + " --repeat 2 2>/dev/null");
        for (const auto& precision : precisions) {
            const auto ours = lines("CORVANE_KERNEL_THREADS=" + std::to_string(n) + " OPENBLAS_NUM_THREADS=" +
                                    std::to_string(n) + " " + self + " --ours " + precision + all);
            std::printf("== %d threads, ours in %s ==\n", n, precision.c_str());
            if (!ours.empty()) std::printf("load: ours %.2f s\n", ours[0].value("load_seconds", 0.0));
            // Entry 0 of ours is the load time, so the test is on i + 1. Stopping at the shorter
            // list keeps a side that ended early from being read past its end.
            for (std::size_t i = 0; i + 1 < ours.size() && i < theirs.size(); ++i) {
                const auto& o = ours[i + 1];
                const auto& t = theirs[i];
                // Four bytes per sample at 16,000 samples a second: 1,280,000 bytes are 20 s.
                const double audio = double(fs::file_size(o.at("file").get<std::string>())) / 4 / 16000;
                // The factor is reference time over ours, so above 1 means ours is faster: 3.0 s
                // against 1.5 s prints 2.00x. For 20 s of audio, 1.5 s is an RTF of 0.075. A
                // missing or null encoder time prints as 0.
                std::printf("%6.0f s audio: ours %.3f s, reference %.3f s (encoder %.3f s): %.2fx; RTF ours %.4f, ref "
                            "%.4f; peak ours %.2f GiB, ref %.2f GiB\n",
                            audio, o.value("seconds", 0.0), t.value("seconds", 0.0),
                            t.value("encoder_seconds", nlohmann::json()).is_number() ? t.value("encoder_seconds", 0.0)
                                                                                      : 0.0,
                            t.value("seconds", 0.0) / o.value("seconds", 1.0), o.value("seconds", 0.0) / audio,
                            t.value("seconds", 0.0) / audio, o.value("peak_gib", 0.0),
                            double(t.value("peak_bytes", 0.0)) / double(1 << 30));
                // Only the long recording can pass 60 s, and it has a known script to score
                // against. Shorter files are compared as exact strings, punctuation and case
                // included.
                if (audio > 60) {
                    const auto script = words(recordingScript);
                    std::printf("  word error rate against the script: ours %.2f %%, reference in 30 s pieces %.2f %%\n",
                                wordErrorRate(script, words(o.value("text", ""))),
                                wordErrorRate(script, words(t.value("text", ""))));
                } else {
                    std::printf("  same text as the reference: %s\n",
                                o.value("text", "") == t.value("text", "") ? "yes" : "no");
                }
            }
        }
    }
    return 0;
}
