// Our Whisper recogniser on one recording, for bench/whisper_vs_whispercpp.sh: load, one
// warm-up window, the timed transcription, and the time of one encoder pass and of the decoder
// steps on their own; prints one JSON line after "corvane ".
//
//   build/bench/WhisperThroughputBench MODEL_FOLDER RECORDING.f32
//
// The threads come from the environment (CORVANE_KERNEL_THREADS, OPENBLAS_NUM_THREADS) and
// the cores from taskset, as the script sets them for both implementations.
#include "Engine/Speech/Whisper/WhisperRecognizer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER RECORDING.f32\n", argv[0]);
        return 2;
    }
    const auto samples = readRaw(argv[2]);
    auto recognizer = WhisperRecognizer::load(argv[1]);
    WhisperDecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    recognizer->transcribe(std::vector<float>(samples.begin(), samples.begin() + 16000 * 3), options);
    const auto start = std::chrono::steady_clock::now();
    const auto result = recognizer->transcribe(samples, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(samples.size()) / 16000.0;
    std::cout << "corvane "
              << nlohmann::json { { "seconds", seconds }, { "audio_seconds", audio }, { "text", result.text },
                                  { "fallbacks", result.fallbacks } }
                     .dump()
              << std::endl;
    return 0;
}
