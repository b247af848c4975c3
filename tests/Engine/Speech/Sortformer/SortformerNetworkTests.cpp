// The speaker network on our kernels (packed weights, fused attention, convolution and norms)
// against the same network on MLX's operations, with random weights of widths the kernels cover.
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Speech/Sortformer/SortformerNetwork.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cmath>
#include <string>

namespace corvane::test {
namespace {

namespace mx = mlx::core;

//! Small dimensions on which every kernel runs: head widths of 64 (relative attention needs a
//! multiple of 32) and 32, products whose outputs are multiples of 32 (the heads' 4 are not,
//! so they stay on MLX's product).
SortformerConfig smallConfig()
{
    SortformerConfig c;
    c.subsamplingChannels = 32;
    c.encoderLayers = 2;
    c.encoderDim = 128;
    c.encoderHeads = 2;
    c.transformerLayers = 2;
    c.transformerDim = 64;
    c.transformerInner = 256;
    c.transformerHeads = 2;
    return c;
}

mx::array draw(mx::Shape shape, float scale)
{
    auto a = mx::multiply(mx::random::normal(shape), mx::array(scale));
    mx::eval(a);
    return a;
}

SortformerLinear linear(int out, int in)
{
    return { draw({ out, in }, 1.0f / std::sqrt(float(in))), draw({ out }, 0.1f) };
}

SortformerNorm norm(int width)
{
    return { mx::add(draw({ width }, 0.1f), mx::array(1.0f)), draw({ width }, 0.1f) };
}

//! Weights in the form SortformerWeights::from gives them, not packed.
SortformerWeights randomWeights(const SortformerConfig& c)
{
    SortformerWeights w;
    const int ch = c.subsamplingChannels, d = c.encoderDim, h = c.transformerDim;
    // Eight times fewer frames: a stride-2 convolution, then two depthwise and pointwise pairs.
    w.subsamplingConv = { draw({ ch, 3, 3, 1 }, 0.3f), draw({ ch, 3, 3, 1 }, 0.3f), draw({ ch, ch }, 0.2f),
                          draw({ ch, 3, 3, 1 }, 0.3f), draw({ ch, ch }, 0.2f) };
    for (std::size_t i = 0; i < w.subsamplingConv.size(); ++i) {
        w.subsamplingBias.push_back(draw({ ch }, 0.1f));
    }
    w.subsamplingOut = linear(d, ch * (c.melBins / c.subsampling));
    const int ff = d * c.feedForwardExpansion;
    for (int i = 0; i < c.encoderLayers; ++i) {
        SortformerConformerLayer l;
        l.feedForward1Norm = norm(d);
        l.feedForward1Up = linear(ff, d);
        l.feedForward1Down = linear(d, ff);
        l.attentionNorm = norm(d);
        l.queryKeyValue = linear(3 * d, d);
        l.out = linear(d, d);
        l.position = draw({ d, d }, 1.0f / std::sqrt(float(d)));
        l.biasU = draw({ c.encoderHeads, d / c.encoderHeads }, 0.1f);
        l.biasV = draw({ c.encoderHeads, d / c.encoderHeads }, 0.1f);
        l.convNorm = norm(d);
        l.pointwise1 = linear(2 * d, d);
        l.depthwise = draw({ c.convKernel, d }, 0.3f);
        l.convScale = mx::add(draw({ d }, 0.1f), mx::array(1.0f));
        l.convShift = draw({ d }, 0.1f);
        l.pointwise2 = linear(d, d);
        l.feedForward2Norm = norm(d);
        l.feedForward2Up = linear(ff, d);
        l.feedForward2Down = linear(d, ff);
        l.outNorm = norm(d);
        w.conformer.push_back(l);
    }
    w.projection = linear(h, d);
    for (int i = 0; i < c.transformerLayers; ++i) {
        w.transformer.push_back(SortformerTransformerLayer { linear(3 * h, h), linear(h, h), norm(h),
                                                             linear(c.transformerInner, h), linear(h, c.transformerInner),
                                                             norm(h) });
    }
    w.hidden = linear(h, h);
    w.speakers = linear(c.speakers, h);
    return w;
}

struct Case {
    int features; //!< feature frames in
    int valid;    //!< of which real
    int threads;
};

class SortformerNetworkKernels : public SeededKernelTest<19>, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override
    {
        kernels::useMlxOperations(false);
        SeededKernelTest<19>::TearDown();
    }
};

//! Embeddings and speaker probabilities of the whole network over `features`.
std::pair<std::vector<float>, std::vector<float>> run(const SortformerWeights& w, const SortformerConfig& c,
                                                      const mx::array& features, int valid)
{
    auto [embedded, validOut] = SortformerNetwork::preEncode(w, c, features, valid);
    auto probabilities = SortformerNetwork::speakerProbabilities(w, c, embedded, validOut);
    return { host(embedded), host(probabilities) };
}

TEST_P(SortformerNetworkKernels, MatchMlxOperations)
{
    if (!kernels::packedLinearAvailable(kernels::LinearPrecision::float32)) {
        GTEST_SKIP() << "this processor has no packed kernels: the network runs on MLX's operations alone";
    }
    const auto [frames, valid, threads] = GetParam();
    const auto c = smallConfig();
    const auto plain = randomWeights(c);
    auto packed = plain;
    packed.packLinears(kernels::LinearPrecision::float32);
    ASSERT_TRUE(kernels::isPackedLinearWeight(packed.conformer[0].queryKeyValue.weight));
    ASSERT_TRUE(kernels::isPackedLinearWeight(packed.transformer[0].up.weight));
    ASSERT_FALSE(kernels::isPackedLinearWeight(plain.conformer[0].queryKeyValue.weight));
    const auto features = draw({ frames, c.melBins }, 1.0f);

    kernels::setKernelThreads(threads);
    const auto [embedded, probabilities] = run(packed, c, features, valid);
    kernels::forcePath(kernels::KernelPath::scalar);
    kernels::useMlxOperations(true);
    const auto [embeddedMlx, probabilitiesMlx] = run(plain, c, features, valid);

    ASSERT_EQ(embedded.size(), embeddedMlx.size());
    for (std::size_t i = 0; i < embedded.size(); ++i) {
        ASSERT_NEAR(embedded[i], embeddedMlx[i], 2e-4f * (1.0f + std::abs(embeddedMlx[i]))) << "embedding value " << i;
    }
    ASSERT_EQ(probabilities.size(), probabilitiesMlx.size());
    const int outFrames = int(probabilities.size()) / c.speakers;
    const int validOut = (((valid - 1) / 2 + 1 - 1) / 2 + 1 - 1) / 2 + 1;
    float largest = 0;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        largest = std::max(largest, std::abs(probabilities[i] - probabilitiesMlx[i]));
        if (int(i) / c.speakers >= validOut) {
            EXPECT_EQ(probabilities[i], 0.0f) << "a padded frame, value " << i;
        }
    }
    EXPECT_LT(largest, 1e-5f) << outFrames << " frames"; // a bias off by 1 in one attention moves them by 4e-3
    // The probabilities are not all saturated, so the comparison means something.
    int between = 0;
    for (float p : probabilitiesMlx) {
        between += p > 0.05f && p < 0.95f;
    }
    EXPECT_GT(between, int(probabilitiesMlx.size()) / 10);
}

INSTANTIATE_TEST_SUITE_P(Streams, SortformerNetworkKernels,
                         ::testing::Values(Case { 400, 400, 1 }, Case { 400, 400, 3 }, // every frame real: the fused kernels
                                           Case { 392, 301, 1 }, Case { 392, 301, 3 }, // a padded last chunk: masked attention
                                           Case { 9, 9, 3 }),                        // two model frames
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const auto& p = info.param;
                             return std::to_string(p.features) + "Features" + std::to_string(p.valid) + "Real"
                                    + std::to_string(p.threads) + "Threads";
                         });
} // namespace
} // namespace corvane::test
