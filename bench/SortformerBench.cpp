// Speaker diarization speed: the streaming Sortformer with the published model's dimensions
// (random weights; the published weights are not served here) against real time, fed live in
// 1 s pieces on 2 and 8 threads (BLAS and kernel threads), beside the toolkit's own streaming
// pass on the same model and audio in the same run: the network on MLX's operations, on our
// kernels with float32 weights (the default) and with bfloat16 ones; then the whole-recording
// pass over 60 minutes with its peak memory.
//
//   cmake --build build --target SortformerBench && build/bench/SortformerBench [minutes]
//
// Each measurement runs in a process of its own (its threads and peak memory are its own).
// The reference needs the oracle environment: CORVANE_SORTFORMER_PYTHON (default
// /work/venvs/i16/venv/bin/python) with torch and nemo-toolkit.
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Sortformer/NemoArchive.h"
#include "Engine/Speech/Sortformer/SortformerLiveDiarizer.h"
#include "Engine/Speech/Sortformer/SortformerModel.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace corvane;

namespace {

const fs::path source = fs::path(__FILE__).parent_path().parent_path();

fs::path cacheFolder()
{
    if (const char* cache = std::getenv("CORVANE_MODEL_CACHE"); cache && *cache) return fs::path(cache) / "sortformer-published-random";
    return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache" / "corvane-test-models" / "sortformer-published-random";
}

std::string python()
{
    const char* p = std::getenv("CORVANE_SORTFORMER_PYTHON");
    return p && *p ? p : "/work/venvs/i16/venv/bin/python";
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string capture(const std::string& command)
{
    const auto out = fs::temp_directory_path() / ("sortformer-bench-" + std::to_string(::getpid()) + ".json");
    run(command + " > " + out.string());
    std::ifstream in(out);
    std::string last, line;
    while (std::getline(in, line)) if (!line.empty() && line.front() == '{') last = line;
    fs::remove(out);
    return last;
}

std::vector<float> readRaw(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

//! The child: diarizes `audio` (looped to `seconds`) fed in `piece`-sample steps.
int child(const fs::path& model, const fs::path& audio, double seconds, std::size_t piece, const std::string& precision)
{
    std::optional<kernels::LinearPrecision> packing;
    if (precision == "float32") packing = kernels::LinearPrecision::float32;
    if (precision == "bfloat16") packing = kernels::LinearPrecision::bfloat16;
    if (precision == "mlx") {
        // Every kernel sent to the MLX operations it replaces: the network as it ran before them.
        kernels::forcePath(kernels::KernelPath::scalar);
        kernels::useMlxOperations(true);
    }
    const auto loaded = SortformerModel::load(model, packing);
    const auto clip = readRaw(audio);
    const auto total = std::size_t(seconds * 16000);
    std::vector<float> piecebuf(piece);
    SortformerLiveDiarizer diarizer(loaded);
    std::size_t spans = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < total; at += piece) {
        const auto n = std::min(piece, total - at);
        for (std::size_t i = 0; i < n; ++i) piecebuf[i] = clip[(at + i) % clip.size()];
        spans += diarizer.feed(std::span(piecebuf).first(n)).spans.size();
    }
    spans += diarizer.finish().size();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << nlohmann::json { { "seconds", elapsed }, { "peak_bytes", double(usage.ru_maxrss) * 1024 }, { "spans", spans } }.dump()
              << std::endl;
    return 0;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    if (argc == 7 && std::string(argv[1]) == "--child") {
        return child(argv[2], argv[3], std::stod(argv[4]), std::size_t(std::stoul(argv[5])), argv[6]);
    }
    const double wholeMinutes = argc > 1 ? std::stod(argv[1]) : 60;
    const fs::path cache = cacheFolder();
    fs::create_directories(cache);
    const fs::path nemo = cache / "sortformer-published-random.nemo";
    if (!fs::exists(nemo)) run(python() + " " + (source / "bench/sortformer_reference.py").string() + " make " + cache.string());
    const fs::path model = cache / "unpacked";
    if (!fs::exists(model / "model_weights.ckpt")) NemoArchive::unpack(nemo, model);
    const fs::path audio = cache / "turns.f32";
    run("sox " + (source / "tests/Engine/Speech/Sortformer/fixtures/turns.flac").string() + " -t raw -e floating-point -b 32 -c 1 -r 16000 " + audio.string());
    const fs::path minute = cache / "minute.f32";
    run("sox -t raw -e floating-point -b 32 -c 1 -r 16000 " + audio.string() + " -t raw -e floating-point -b 32 " + minute.string() + " trim 0 60");

    std::printf("live diarization of 60 s fed in 1 s pieces (published dimensions, random weights); load average %s\n", loadAverage().c_str());
    std::printf("%8s %10s %10s %10s %10s %10s %10s %10s\n", "threads", "mlx ops", "f32 kern", "bf16 kern", "reference", "f32/mlx",
                "f32/ref", "x realtime");
    for (int threads : { 2, 8 }) {
        const auto count = std::to_string(threads);
        const auto env = "OPENBLAS_NUM_THREADS=" + count + " OMP_NUM_THREADS=" + count + " CORVANE_KERNEL_THREADS=" + count + " ";
        auto ours = [&](const char* precision) {
            const auto out = capture(env + argv[0] + " --child " + model.string() + " " + audio.string() + " 60 16000 " + precision);
            return double(nlohmann::json::parse(out)["seconds"]);
        };
        const double mlx = ours("mlx"), f32 = ours("float32"), bf16 = ours("bfloat16");
        const auto ref = nlohmann::json::parse(capture(env + python() + " " + (source / "bench/sortformer_reference.py").string() + " run "
                                                       + nemo.string() + " " + minute.string() + " " + count + " 2>/dev/null"));
        const double r = ref["seconds"];
        std::printf("%8d %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.1f\n", threads, mlx, f32, bf16, r, f32 / mlx, f32 / r, 60.0 / f32);
    }
    const auto whole = nlohmann::json::parse(capture("OPENBLAS_NUM_THREADS=8 CORVANE_KERNEL_THREADS=8 " + std::string(argv[0]) + " --child " + model.string() + " "
                                                     + audio.string() + " " + std::to_string(wholeMinutes * 60) + " 160000 float32"));
    const double s = whole["seconds"];
    std::printf("whole recording, %.0f min in 10 s chunks, 8 threads, f32 kernels: %.1f s (%.1fx real time), peak memory %.0f MiB; load average %s\n",
                wholeMinutes, s, wholeMinutes * 60 / s, double(whole["peak_bytes"]) / (1 << 20), loadAverage().c_str());
    return 0;
}
