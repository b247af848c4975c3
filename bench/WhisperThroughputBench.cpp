// Our Whisper recogniser on one recording, for bench/whisper_vs_whispercpp.sh: load, one
// warm-up window, the timed transcription, then one encoder pass and the decoder steps on their
// own; prints one JSON line after "corvane ".
//
//   build/bench/WhisperThroughputBench MODEL_FOLDER RECORDING.f32 [--once]
//   build/bench/WhisperThroughputBench MODEL_FOLDER --phases | --encoder [PASSES]
//
// The threads come from the environment (CORVANE_KERNEL_THREADS, OPENBLAS_NUM_THREADS) and
// the cores from taskset, as the script sets them for both implementations.
#include "Engine/Kernels/FloatLinear.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Whisper/WhisperBlas.h"
#include "Engine/Speech/Whisper/WhisperForward.h"
#include "Engine/Speech/Whisper/WhisperRecognizer.h"

#include <mlx/ops.h>
#include <mlx/random.h>
#include <mlx/transforms.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

using namespace corvane;

namespace {

std::vector<float> readRaw(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

//! Milliseconds of one encoder pass over a 30 s window (best of three) and of one decoder step
//! (a single token on a cache of 4 to 68 tokens, averaged), the figures whisper.cpp prints.
std::pair<double, double> phases(const std::filesystem::path& folder)
{
    const auto config = WhisperConfig::read(folder / "config.json");
    const auto weights = WhisperWeights::load(folder, config);
    prepareWhisperBlas();
    const auto mel = mx::random::normal({ 1, 3000, config.melBins });
    mx::eval(mel);
    // The encoder as shipped (linears packed in float32) beside its linears on MLX's
    // operations (the BLAS) and packed in bfloat16, in the same run.
    const auto timeEncoder = [&](const WhisperWeights& w, mx::array& audio) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            audio = whisperEncode(w, config, mel);
            mx::eval(audio);
            best = std::min(best, since(start));
        }
        return best;
    };
    // The shipped encoder and the decoder steps come first: the BLAS run after them leaves its
    // threads spinning for a while, which would slow whatever follows on the same cores.
    mx::array blasAudio(0.0f), audio(0.0f), halvedAudio(0.0f);
    auto packed = weights;
    packWindowLinears(packed);
    const double encode = timeEncoder(packed, audio);
    // the steps as the recogniser takes them: token ids in, a row of logits out
    auto cache = whisperStartDecoding(packed, config, audio);
    auto logits = whisperDecodeRows(weights, config, { 50258, 50259, 50359, 50363 }, cache);
    const int steps = std::getenv("CORVANE_BENCH_DECODE_STEPS") ? std::atoi(std::getenv("CORVANE_BENCH_DECODE_STEPS")) : 64;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
        logits = whisperDecodeRows(weights, config, { 440 + i }, cache);
    }
    const double decode = since(start) * 1e3 / steps;
    // the output projection alone: the largest read of a step
    const auto row = mx::random::normal({ 1, 1, config.modelWidth });
    mx::eval(row);
    const auto projectionStart = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
        auto projected = kernels::floatLinear(row, weights.tokenEmbedding);
        mx::eval(projected);
    }
    const double projection = since(projectionStart) * 1e3 / steps;
    std::fprintf(stderr, "output projection: %.2f ms, %.1f GB/s\n", projection,
                 double(weights.tokenEmbedding.nbytes()) / projection / 1e6);
    auto halved = weights;
    const bool bf16 = packWindowLinears(halved, kernels::LinearPrecision::bfloat16);
    const double halvedEncode = bf16 ? timeEncoder(halved, halvedAudio) : 0.0;
    const double blasEncode = timeEncoder(weights, blasAudio);
    const auto largest = [&](const mx::array& a) {
        return mx::max(mx::abs(mx::subtract(a, blasAudio))).item<float>();
    };
    std::fprintf(stderr,
                 "encoder: BLAS %.1f ms, packed float32 %.1f ms (%.2fx, largest difference %.2g), "
                 "packed bfloat16 %.1f ms (%.2fx, largest difference %.2g)\n",
                 blasEncode * 1e3, encode * 1e3, blasEncode / encode, largest(audio), halvedEncode * 1e3,
                 bf16 ? blasEncode / halvedEncode : 0.0, bf16 ? largest(halvedAudio) : 0.0f);
    return { encode * 1e3, decode };
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER RECORDING.f32 | MODEL_FOLDER --phases\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[2], "--encoder") == 0) { // the shipped encoder alone, repeated, for profiles
        const std::filesystem::path folder = argv[1];
        const auto config = WhisperConfig::read(folder / "config.json");
        auto weights = WhisperWeights::load(folder, config);
        packWindowLinears(weights);
        const auto mel = mx::random::normal({ 1, 3000, config.melBins });
        mx::eval(mel);
        const int passes = argc > 3 ? std::atoi(argv[3]) : 20;
        std::vector<double> times;
        for (int i = 0; i < passes; ++i) {
            const auto start = std::chrono::steady_clock::now();
            mx::eval(whisperEncode(weights, config, mel));
            times.push_back(since(start) * 1e3);
        }
        std::sort(times.begin(), times.end());
        std::cout << "corvane " << nlohmann::json { { "encode_ms", times[times.size() / 2] } }.dump() << std::endl;
        return 0;
    }
    if (std::strcmp(argv[2], "--phases") == 0) { // the encoder and decoder figures alone
        const auto [encodeMs, decodeMs] = phases(argv[1]);
        std::cout << "corvane " << nlohmann::json { { "encode_ms", encodeMs }, { "decode_ms", decodeMs } }.dump()
                  << std::endl;
        return 0;
    }
    const auto samples = readRaw(argv[2]);
    WhisperDecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    const auto transcribe = [&](const std::shared_ptr<const WhisperRecognizer>& recognizer) {
        recognizer->transcribe(std::vector<float>(samples.begin(), samples.begin() + 16000 * 3), options);
        const auto start = std::chrono::steady_clock::now();
        auto result = recognizer->transcribe(samples, options);
        return std::pair { since(start), std::move(result) };
    };
    const auto [seconds, result] = transcribe(WhisperRecognizer::load(argv[1]));
    if (argc > 3 && std::strcmp(argv[3], "--once") == 0) { // the timed transcription alone, for profiles
        std::cout << "corvane " << nlohmann::json { { "seconds", seconds }, { "text", result.text } }.dump() << std::endl;
        return 0;
    }
    // Beside it the window products on MLX's operations (the BLAS): loaded on the AVX2 path,
    // which leaves the weights as stored, then run on the best path like the one above.
    kernels::forcePath(kernels::KernelPath::avx2);
    auto stored = WhisperRecognizer::load(argv[1]);
    kernels::forcePath(kernels::bestPath());
    const auto [blasSeconds, blasResult] = transcribe(stored);
    stored.reset();
    std::fprintf(stderr, "whole recording: packed %.2f s, BLAS %.2f s (%.2fx), %s text\n", seconds, blasSeconds,
                 blasSeconds / seconds, result.text == blasResult.text ? "the same" : "a DIFFERENT");
    const double audio = double(samples.size()) / 16000.0;
    const auto [encodeMs, decodeMs] = phases(argv[1]);
    std::cout << "corvane "
              << nlohmann::json { { "seconds", seconds }, { "audio_seconds", audio }, { "text", result.text },
                                  { "fallbacks", result.fallbacks },
                                  { "blas_seconds", blasSeconds }, { "same_text_as_blas", result.text == blasResult.text }, { "encode_ms", encodeMs },
                                  { "decode_ms", decodeMs } }
                     .dump()
              << std::endl;
    return 0;
}
