#include "Engine/Speech/Whisper/WhisperRecognizer.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestModels.h"

#include <gtest/gtest.h>
#include <chrono>
#include <iostream>

using namespace corvane;

TEST(WhisperProbe, English)
{
    auto folder = test::modelFolder("openai/whisper-tiny", WhisperVariants::files());
    auto t0 = std::chrono::steady_clock::now();
    auto r = WhisperRecognizer::load(folder);
    auto t1 = std::chrono::steady_clock::now();
    auto samples = test::speak("The quick brown fox jumps over the lazy dog. I like to eat apples and oranges.");
    WhisperDecodingOptions o;
    auto out = r->transcribe(samples, o);
    auto t2 = std::chrono::steady_clock::now();
    std::cerr << "load " << std::chrono::duration<double>(t1 - t0).count() << " s, transcribe "
              << std::chrono::duration<double>(t2 - t1).count() << " s for " << samples.size() / 16000.0 << " s\n";
    std::cerr << "[" << out.language << "] " << out.text << "\n";
    for (auto& s : out.segments) std::cerr << s.start << "-" << s.end << ":" << s.text << "\n";
}
