#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Speech/Whisper/WhisperForward.h"
#include "Engine/Speech/Whisper/WhisperLogMel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <algorithm>

using namespace corvane;

namespace {

//! The largest difference of a from b, as a fraction of b's largest magnitude.
float relativeDifference(const mx::array& a, const mx::array& b)
{
    const float worst = mx::max(mx::abs(mx::subtract(a, b))).item<float>();
    return worst / mx::max(mx::abs(b)).item<float>();
}

//! Greedy tokens of a window after the English transcription prompt.
std::vector<int> greedyTokens(const WhisperWeights& w, const WhisperConfig& c, const mx::array& audio, int steps)
{
    auto cache = whisperStartDecoding(w, c, audio);
    auto logits = whisperDecode(w, c, mx::array({ 50258, 50259, 50359, 50363 }, { 1, 4 }), cache);
    std::vector<int> tokens;
    for (int step = 0; step < steps; ++step) {
        const auto last = mx::argmax(mx::slice(logits, { 0, logits.shape(1) - 1, 0 },
                                               { 1, logits.shape(1), logits.shape(2) }), -1);
        tokens.push_back(mx::reshape(last, { -1 }).item<int>());
        logits = whisperDecode(w, c, mx::array({ tokens.back() }, { 1, 1 }), cache);
    }
    return tokens;
}

} // namespace

TEST(WhisperPackedWindow, PackedProductsGiveTheEncodingCrossCacheAndTokensOfTheStoredWeights)
{
    // GIVEN whisper-tiny as stored and a copy with its window products packed
    const auto folder = test::sharedTinyWhisper()->folder();
    const auto config = WhisperConfig::read(folder / "config.json");
    const auto stored = WhisperWeights::load(folder, config);
    auto packed = stored;
    if (!packWindowLinears(packed)) {
        GTEST_SKIP() << "this processor has no packed kernels";
    }
    for (const auto* weight : { &packed.conv1, &packed.conv2, &packed.encoderLayers[0].attention.key,
                                &packed.encoderLayers[0].feedForward.down, &packed.decoderLayers[0].cross.value }) {
        EXPECT_TRUE(kernels::isPackedLinearWeight(*weight));
    }
    EXPECT_FALSE(kernels::isPackedLinearWeight(stored.conv1)); // the copy shares no slot with the original
    EXPECT_FALSE(kernels::isPackedLinearWeight(packed.decoderLayers[0].attention.query));
    EXPECT_EQ(packed.bytes, stored.bytes);

    // WHEN a spoken sentence is encoded and decoded with both
    const auto samples = test::speak("Please call Stella and ask her to bring these things with her from the store.");
    WhisperLogMel logMel(config.melBins);
    const auto mel = logMel.window(samples, 0, int(WhisperLogMel::contentFrames(samples.size())), logMel.loudest(samples));
    auto plainAudio = whisperEncode(stored, config, mel);
    auto packedAudio = whisperEncode(packed, config, mel);
    auto plainCache = whisperStartDecoding(stored, config, plainAudio);
    auto packedCache = whisperStartDecoding(packed, config, plainAudio);

    // THEN the features and the cross-attention keys and values agree to float32 rounding (a
    // convolution tap, stride or padding out of place would be far off) and the tokens are the same
    EXPECT_EQ(packedAudio.shape(), plainAudio.shape());
    EXPECT_LT(relativeDifference(packedAudio, plainAudio), 1e-4f);
    for (std::size_t i = 0; i < plainCache.crossKeys.size(); ++i) {
        EXPECT_LT(relativeDifference(packedCache.crossKeys[i], plainCache.crossKeys[i]), 1e-5f) << i;
        EXPECT_LT(relativeDifference(packedCache.crossValues[i], plainCache.crossValues[i]), 1e-5f) << i;
    }
    EXPECT_EQ(greedyTokens(packed, config, packedAudio, 20), greedyTokens(stored, config, plainAudio, 20));
}

TEST(WhisperPackedWindow, WithoutTheKernelsNothingIsPackedAndTheEncoderRunsAsStored)
{
    const auto folder = test::sharedTinyWhisper()->folder();
    const auto config = WhisperConfig::read(folder / "config.json");
    auto weights = WhisperWeights::load(folder, config);
    kernels::forcePath(kernels::KernelPath::avx2);
    const bool packed = packWindowLinears(weights);
    kernels::forcePath(kernels::bestPath());
    EXPECT_FALSE(packed);
    EXPECT_FALSE(kernels::isPackedLinearWeight(weights.conv2));
    EXPECT_EQ(weights.conv2.ndim(), 3);
    EXPECT_FALSE(kernels::isPackedLinearWeight(weights.encoderLayers[0].attention.query));
}
