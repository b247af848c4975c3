/*
 * Times the stages of transcribing one spoken sentence with whisper-tiny and writes the seconds to
 * standard error. Samples flow through the loudness scan, the mel window, the encoder, a
 * three-token prompt and twenty single-token steps, and a clock reading closes each stage. It
 * holds no expectations, so it reports speed and says nothing about correctness.
 */
#include "Engine/Speech/Whisper/WhisperForward.h"
#include "Engine/Speech/Whisper/WhisperLogMel.h"
#include "Engine/Speech/Whisper/WhisperRecognizer.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestModels.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>
#include <chrono>
#include <iostream>

using namespace corvane;

TEST(WhisperProbe, English)
{
    auto folder = test::modelFolder("openai/whisper-tiny", WhisperVariants::files());
    auto config = WhisperConfig::read(folder / "config.json");
    auto weights = WhisperWeights::load(folder, config);
    auto samples = test::speak("The quick brown fox jumps over the lazy dog. I like to eat apples and oranges.");
    WhisperLogMel mel(80);
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto t0 = now();
    float loud = mel.loudest(samples);
    auto t1 = now();
    auto m = mel.window(samples, 0, 549, loud);
    // MLX is lazy: without this eval the window would merely be recorded as a graph, and its cost
    // would land in the encode time.
    mx::eval(m);
    auto t2 = now();
    auto f = whisperEncode(weights, config, m);
    mx::eval(f);
    auto t3 = now();
    auto cache = whisperStartDecoding(weights, config, f);
    auto l = whisperDecode(weights, config, mx::array({50258, 50259, 50359}, {1, 3}), cache);
    mx::eval(l);
    auto t4 = now();
    // Token 400 is fed whatever the logits say, so the run has a fixed twenty steps to divide by.
    for (int i = 0; i < 20; ++i) { l = whisperDecode(weights, config, mx::array({400}, {1, 1}), cache); mx::eval(l); }
    auto t5 = now();
    auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::cerr << "loudest " << s(t0, t1) << " window " << s(t1, t2) << " encode " << s(t2, t3) << " prompt " << s(t3, t4)
              << " per token " << s(t4, t5) / 20 << "\n";
}
