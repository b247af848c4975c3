// The text stage of release-to-text latency: the dictation text pipeline (fillers, spoken
// punctuation, a 25-term vocabulary, no cleanup) on transcripts of 2 s, 6 s and 20 s of speech
// (2.5 words per second), beside a reference: the same vocabulary through std::regex, the
// standard library's engine, with one compiled pattern per rule and call.
#include "Dictation/Text/TextPipeline.h"

#include <benchmark/benchmark.h>

#include <regex>

namespace {

using namespace corvane;

std::vector<VocabularyEntry> vocabulary()
{
    std::vector<VocabularyEntry> entries;
    for (int i = 0; i < 25; ++i) {
        entries.push_back({ std::nullopt, "Term" + std::to_string(i), "sound like " + std::to_string(i) });
    }
    entries.push_back({ std::nullopt, "Claude", "clawed" });
    return entries;
}

std::string transcript(double seconds)
{
    const char* words[] = { "um", "please", "ask", "clawed", "about", "the", "budget", "comma", "then", "send",
                            "it", "to", "the", "team", "period" };
    std::string text;
    const int count = int(seconds * 2.5);
    for (int i = 0; i < count; ++i) {
        text += words[i % 15];
        text += ' ';
    }
    return text;
}

void pipeline(benchmark::State& state)
{
    const TextPipeline pipe(vocabulary(), true, Language { "en" });
    const auto text = transcript(double(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipe.baseText(text));
    }
}

void referenceRegexVocabulary(benchmark::State& state)
{
    const auto entries = vocabulary();
    const auto text = transcript(double(state.range(0)));
    for (auto _ : state) {
        std::string out = text;
        for (const auto& entry : entries) {
            const std::regex pattern("\\b" + entry.soundsLike + "\\b", std::regex::icase);
            out = std::regex_replace(out, pattern, entry.term);
        }
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(pipeline)->Arg(2)->Arg(6)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceRegexVocabulary)->Arg(2)->Arg(6)->Arg(20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
