#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Speech/Whisper/WhisperForward.h"
#include "Engine/Speech/Whisper/WhisperLogMel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>

using namespace corvane;

namespace {

struct Run {
    std::vector<std::vector<float>> rows; //!< the last logits row of every call
    std::vector<int> tokens;              //!< the greedy tokens fed
};

//! Greedy decoding of `steps` tokens after the prompt, on the host steps or on MLX's graph.
Run decode(const WhisperWeights& w, const WhisperConfig& c, const mx::array& audio, bool mlxGraph, int steps)
{
    kernels::useMlxOperations(mlxGraph);
    auto cache = whisperStartDecoding(w, c, audio);
    EXPECT_EQ(cache.onHost, !mlxGraph);
    Run run;
    auto logits = whisperDecode(w, c, mx::array({ 50258, 50259, 50359, 50363 }, { 1, 4 }), cache);
    for (int step = 0; step <= steps; ++step) {
        auto last = mx::contiguous(mx::slice(logits, { 0, logits.shape(1) - 1, 0 }, { 1, logits.shape(1), logits.shape(2) }));
        mx::eval(last);
        run.rows.emplace_back(last.data<float>(), last.data<float>() + last.size());
        const auto& row = run.rows.back();
        const int token = int(std::max_element(row.begin(), row.end()) - row.begin());
        run.tokens.push_back(token);
        logits = whisperDecode(w, c, mx::array({ token }, { 1, 1 }), cache);
    }
    kernels::useMlxOperations(false);
    return run;
}

} // namespace

TEST(WhisperDecoderStep, HostStepsGiveTheGraphsLogitsAndTokensAtAnyThreadCount)
{
    // GIVEN whisper-tiny's encoding of a spoken sentence
    const auto folder = test::sharedTinyWhisper()->folder();
    const auto config = WhisperConfig::read(folder / "config.json");
    const auto weights = WhisperWeights::load(folder, config);
    const auto samples = test::speak("Please call Stella and ask her to bring these things with her from the store.");
    WhisperLogMel logMel(config.melBins);
    auto audio = whisperEncode(weights, config, logMel.window(samples, 0, int(WhisperLogMel::contentFrames(samples.size())), logMel.loudest(samples)));
    mx::eval(audio);
    // WHEN decoded greedily on MLX's graph and on the host steps with one and with three threads
    const int steps = 12;
    const auto graph = decode(weights, config, audio, true, steps);
    kernels::setKernelThreads(1);
    const auto one = decode(weights, config, audio, false, steps);
    kernels::setKernelThreads(3);
    const auto three = decode(weights, config, audio, false, steps);
    kernels::setKernelThreads(0);
    // THEN the thread counts agree bit for bit, and the graph (its cross keys and values in
    // float32, the host's in halves) within their rounding: the same tokens, and logits within
    // a small fraction of their spread
    EXPECT_EQ(one.rows, three.rows);
    EXPECT_EQ(one.tokens, graph.tokens);
    for (std::size_t s = 0; s < graph.rows.size(); ++s) {
        float worst = 0, spread = 0;
        for (std::size_t i = 0; i < graph.rows[s].size(); ++i) {
            worst = std::max(worst, std::fabs(one.rows[s][i] - graph.rows[s][i]));
            spread = std::max(spread, std::fabs(graph.rows[s][i]));
        }
        EXPECT_LT(worst, 1e-3f * spread) << "step " << s;
    }
}

TEST(WhisperDecoderStep, FeedingPastTheTextContextOrOutsideTheVocabularyIsAnError)
{
    const auto folder = test::sharedTinyWhisper()->folder();
    const auto config = WhisperConfig::read(folder / "config.json");
    const auto weights = WhisperWeights::load(folder, config);
    auto cache = makeWhisperHostCache(config);
    EXPECT_THROW(whisperDecodeOnHost(weights, config, { 50258 }, config.textContext, cache), std::out_of_range);
    EXPECT_THROW(whisperDecodeOnHost(weights, config, { config.vocabSize + 3 }, 0, cache), std::out_of_range);
    EXPECT_THROW(whisperDecodeOnHost(weights, config, { -1 }, 0, cache), std::out_of_range);
    // a cache made without a window's audio has nothing to attend over
    EXPECT_THROW(whisperDecodeOnHost(weights, config, { 50258 }, 0, cache), std::invalid_argument);
}
