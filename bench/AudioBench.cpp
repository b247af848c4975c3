// Audio capture and decoding costs.
//  1. The capture path per second of 48 kHz stereo input: conversion to 16 kHz mono,
//     the level of each block and the voice bands, in 10 ms blocks as the server delivers.
//  2. Decoding plus resampling of a 60-minute file, as a multiple of real time, next to
//     `ffmpeg -ac 1 -ar 16000` on the same file in the same run.
#include "Engine/Audio/AudioFileDecoder.h"
#include "Engine/Audio/AudioResampler.h"
#include "Engine/Audio/LevelMeter.h"
#include "Engine/Audio/VoiceBands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// Counts the CPU time of all threads of this process but not of child processes. Only the
// difference between two readings means anything.
double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Steady wall clock, needed where ffmpeg is timed: its work happens in a child process that
// `cpuSeconds` would not see.
double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void captureCost()
{
    constexpr unsigned rate = 48000;
    constexpr unsigned block = 480;
    constexpr int seconds = 600;
    // One second of interleaved stereo, replayed for each of the 600 seconds. 220 Hz makes whole
    // cycles in a second, so the replay joins without a jump.
    std::vector<float> input(std::size_t(rate) * 2);
    for (std::size_t i = 0; i < rate; ++i) {
        const auto v = float(0.3 * std::sin(2 * std::numbers::pi * 220.0 * double(i) / rate));
        input[2 * i] = v;
        input[2 * i + 1] = v;
    }
    for (bool bands : { false, true }) {
        AudioResampler resampler(rate, 2);
        VoiceBands analyser;
        std::size_t produced = 0;
        const double start = cpuSeconds();
        for (int s = 0; s < seconds; ++s) {
            // `at` counts frames: 48000 / 480 gives 100 blocks, and the block at frame 480 begins
            // at float 960. The rate must stay a multiple of the block, or the last block would
            // read past the buffer.
            for (unsigned at = 0; at < rate; at += block) {
                const auto out = resampler.convert(input.data() + std::size_t(at) * 2, block);
                // The volatile store keeps the compiler from dropping a level that nobody reads.
                volatile float level = LevelMeter::level(out.data(), out.size());
                (void)level;
                if (bands) {
                    auto result = analyser.feed(out.data(), out.size());
                    (void)result;
                }
                produced += out.size();
            }
        }
        // CPU seconds per second of audio: 0.002 prints as 2.000 ms and 0.200% of a core.
        const double cost = (cpuSeconds() - start) / seconds;
        std::printf("capture path (%s): %.3f ms CPU per second of 48 kHz stereo (%.3f%% of one core), %zu samples out\n",
                    bands ? "dictation: convert + level + bands" : "meeting: convert + level", cost * 1000, cost * 100,
                    produced);
    }
}

void decodeSpeed()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane-bench";
    std::filesystem::create_directories(dir);
    const auto file = dir / "hour.mp3";
    if (!std::filesystem::exists(file)) {
        std::printf("making a 60-minute 44.1 kHz stereo MP3 (once)...\n");
        // ffmpeg writes to a part file that is renamed only on success, so an interrupted run
        // leaves no half-made hour.mp3 for the `exists` check to accept.
        const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                 "\"sine=frequency=300:sample_rate=44100:duration=3600\" -ac 2 -b:a 128k '"
            + file.string() + ".part.mp3' && mv '" + file.string() + ".part.mp3' '" + file.string() + "'";
        if (std::system(make.c_str()) != 0) {
            std::printf("could not make the file\n");
            return;
        }
    }
    const double start = wallSeconds();
    const auto samples = AudioFileDecoder::decodeFile(file);
    const double ours = wallSeconds() - start;

    // The output is discarded, but the time still includes starting the shell and ffmpeg.
    const std::string reference = "ffmpeg -hide_banner -loglevel error -threads 1 -y -i '" + file.string()
        + "' -ac 1 -ar 16000 -f f32le /dev/null";
    const double refStart = wallSeconds();
    const int status = std::system(reference.c_str());
    const double theirs = wallSeconds() - refStart;

    // Derived from the samples really decoded: 57,600,000 of them are 3600 s, so a short decode
    // shows here.
    const double audio = double(samples.size()) / 16000.0;
    std::printf("decode + resample of %.0f s of MP3: %.2f s, %.0fx real time\n", audio, ours, audio / ours);
    std::printf("ffmpeg -ac 1 -ar 16000 on the same file: %.2f s, %.0fx real time%s\n", theirs, 3600 / theirs,
                status == 0 ? "" : " (ffmpeg failed)");
    std::printf("ratio (ours / ffmpeg time): %.2f\n", ours / theirs);
}

} // namespace

int main()
{
    captureCost();
    decodeSpeed();
    return 0;
}
