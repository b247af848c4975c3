// The voice-activity network over 10 minutes of espeak-ng speech with pauses, on one thread:
//  1. our network (plain vectorised C++, the part before the LSTM batched over 32 windows),
//     window probabilities only, then the whole-buffer segmentation on top;
//  2. the streaming path, block by block as a meeting lane feeds it;
//  3. onnxruntime on the same ONNX file, one thread, window by window (bench/silero_peer.py,
//     run with CORVANE_BENCH_PYTHON, a Python that has onnxruntime and numpy);
//  4. MLX doing only the sequential part (LSTM cell and output head) window by window, to
//     show what its per-operation cost leaves for a network this small.
// Prints times, multiples of real time and the ratios in one run.
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Silero/SegmentationSettings.h"
#include "Engine/Speech/Silero/SileroNetwork.h"
#include "Engine/Speech/Silero/SpeechSegmentation.h"

#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace corvane;
namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace {

const fs::path source = fs::path(__FILE__).parent_path().parent_path();

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

fs::path modelFile()
{
    for (const auto& entry : fs::directory_iterator(source / ".venv" / "lib")) {
        const auto file = entry.path() / "site-packages" / "silero_vad" / "data" / "silero_vad.onnx";
        if (fs::exists(file)) return file;
    }
    std::fprintf(stderr, "silero-vad is not installed in .venv (run scripts/setup)\n");
    std::exit(1);
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

//! The speech fixture (60 s) ten times over, as raw float32 in `file`.
std::vector<float> tenMinutes(const fs::path& file)
{
    const auto flac = source / "tests/Engine/Speech/Silero/fixtures/speech.flac";
    run("sox " + flac.string() + " -t raw -e floating-point -b 32 -c 1 -r 16000 " + file.string() + ".one");
    std::ifstream in(file.string() + ".one", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> one(bytes.size() / sizeof(float));
    std::memcpy(one.data(), bytes.data(), one.size() * sizeof(float));
    std::vector<float> out;
    for (int i = 0; i < 10; ++i) out.insert(out.end(), one.begin(), one.end());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * 4));
    return out;
}

//! The LSTM cell and head per window in MLX, evaluated every 32 windows; the inputs are
//! random (only the cost matters here).
double mlxSequentialSeconds(std::size_t windows)
{
    mx::set_default_device(mx::Device::cpu);
    const auto wih = mx::random::normal({ 512, 128 });
    const auto whh = mx::random::normal({ 512, 128 });
    const auto bias = mx::random::normal({ 512, 1 });
    const auto head = mx::random::normal({ 1, 128 });
    const auto inputs = mx::random::normal({ int(windows), 128, 1 });
    mx::eval({ wih, whh, bias, head, inputs });
    auto h = mx::zeros({ 128, 1 });
    auto c = mx::zeros({ 128, 1 });
    std::vector<mx::array> outs;
    const double start = now();
    for (std::size_t w = 0; w < windows; ++w) {
        const auto x = mx::take(inputs, int(w), 0);
        const auto gates = mx::add(mx::add(mx::matmul(wih, x), mx::matmul(whh, h)), bias);
        const auto parts = mx::split(gates, 4, 0);
        c = mx::add(mx::multiply(mx::sigmoid(parts[1]), c), mx::multiply(mx::sigmoid(parts[0]), mx::tanh(parts[2])));
        h = mx::multiply(mx::sigmoid(parts[3]), mx::tanh(c));
        outs.push_back(mx::sigmoid(mx::matmul(head, mx::maximum(h, mx::array(0.0f)))));
        if (outs.size() == 32) {
            mx::eval(outs);
            outs.clear();
        }
    }
    mx::eval(outs);
    mx::eval({ h, c });
    return now() - start;
}

} // namespace

int main()
{
    corvane::kernels::setUpProcessMemory();
    const auto work = fs::temp_directory_path() / ("corvane-silero-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const auto raw = work / "ten-minutes.f32";
    const auto samples = tenMinutes(raw);
    const double audio = double(samples.size()) / 16000.0;
    const std::size_t windows = samples.size() / SileroNetwork::windowSize;
    const auto network = SileroNetwork::load(modelFile());
    std::printf("audio: %.0f s (%zu windows of 32 ms), one thread\n\n", audio, windows);

    // Warm-up, then the best of three.
    std::vector<float> probabilities(windows);
    double ours = 1e9;
    for (int round = 0; round < 4; ++round) {
        SileroState state;
        const double start = now();
        network.run(samples.data(), windows, state, probabilities.data());
        if (round > 0) ours = std::min(ours, now() - start);
    }
    double sum = 0;
    for (float p : probabilities) sum += p;

    const double segmentStart = now();
    const auto ranges = SpeechSegmentation::segments(network.probabilities(samples), samples.size(),
                                                     SegmentationSettings::wholeBuffer(), {});
    const double segmentSeconds = now() - segmentStart;

    double streaming = 0;
    {
        VoiceActivityStreamState state;
        std::vector<float> blockProbabilities(8);
        const double start = now();
        for (std::size_t at = 0; at + 4096 <= samples.size(); at += 4096) {
            network.run(samples.data() + at, 8, state.network, blockProbabilities.data());
            SpeechSegmentation::advance(state, blockProbabilities, SegmentationSettings::streaming(), {});
        }
        streaming = now() - start;
    }

    const char* python = std::getenv("CORVANE_BENCH_PYTHON");
    const std::string peerPython = python ? python : (source / ".venv/bin/python").string();
    const auto peerOut = run("OMP_NUM_THREADS=1 " + peerPython + " " + (source / "bench/silero_peer.py").string() + " " +
                             modelFile().string() + " " + raw.string());
    double peer = 0;
    double peerLoop = 0;
    double peerSum = 0;
    try {
        const auto json = nlohmann::json::parse(peerOut);
        peer = json["seconds"];
        peerLoop = json["loop_seconds"];
        peerSum = json["sum"];
    } catch (const std::exception&) {
        std::printf("onnxruntime peer did not run (set CORVANE_BENCH_PYTHON to a Python with onnxruntime)\n");
    }
    const double mlx = mlxSequentialSeconds(windows);

    const auto row = [&](const char* name, double seconds) {
        std::printf("%-52s %8.3f s %9.0f× real time %8.2f µs/window\n", name, seconds, audio / seconds,
                    seconds / double(windows) * 1e6);
    };
    row("ours: window probabilities", ours);
    row("ours: whole-buffer segmentSpeech (probabilities+cut)", segmentSeconds);
    row("ours: streaming, 4096-sample blocks", streaming);
    if (peer > 0) {
        row("onnxruntime 1 thread, window by window", peer);
        row("onnxruntime, less the bare Python loop", peer - peerLoop);
    }
    row("MLX: LSTM cell and head only, window by window", mlx);
    std::printf("\n%zu speech ranges; probability sums: ours %.4f, onnxruntime %.4f\n", ranges.size(), sum, peerSum);
    if (peer > 0) {
        std::printf("ratio onnxruntime / ours: %.2f (probabilities), %.2f (streaming); without Python's loop %.2f, %.2f\n",
                    peer / ours, peer / streaming, (peer - peerLoop) / ours, (peer - peerLoop) / streaming);
    }
    std::printf("ratio MLX (sequential part alone) / ours (whole network): %.2f\n", mlx / ours);
    fs::remove_all(work);
}
