#include "Engine/Kernels/ChannelConvolution2d.h"
#include "Engine/Kernels/GatedDepthwiseConvolution.h"
#include "Engine/Kernels/LayerNorm.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <string>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

//! The same module from MLX's grouped 1-D convolution.
mx::array expected(const mx::array& x, const mx::array& taps, const mx::array& scale, const mx::array& shift)
{
    const int width = taps.shape(1), kernel = taps.shape(0);
    auto halves = mx::split(x, 2, 2);
    auto gated = halves[0] * mx::sigmoid(halves[1]);
    auto weight = mx::expand_dims(mx::transpose(taps), 2); // (width, kernel, 1)
    auto mixed = mx::conv1d(gated, weight, 1, (kernel - 1) / 2, 1, width);
    auto normed = mixed * scale + shift;
    return normed * mx::sigmoid(normed);
}

//! Each test runs on our kernels and on the MLX operations they fall back to without
//! AVX-512.
using ConformerKernels = corvane::test::KernelPathTest;

} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, ConformerKernels, ::testing::Values(KernelPath::avx512, KernelPath::scalar),
                         [](const auto& info) { return std::string(kernelPathName(info.param)); });

TEST_P(ConformerKernels, GatedDepthwiseConvolutionMatchesTheGroupedConvolutionAtEveryEdge)
{
    // frames fewer than the kernel (every tap reaches the padding), a width off the vector
    // size, and a long run over several tasks
    struct Case {
        int frames, width, kernel;
    } cases[] = { { 1, 16, 9 }, { 5, 40, 31 }, { 75, 1024, 31 }, { 33, 24, 3 } };
    mx::random::seed(3);
    for (int threads : { 1, 4 }) {
        setKernelThreads(threads);
        for (const auto& c : cases) {
            auto x = mx::random::normal({ 1, c.frames, 2 * c.width }) * 2.0f;
            auto taps = mx::random::normal({ c.kernel, c.width }) * 0.3f;
            auto scale = mx::random::uniform(mx::array(0.5f), mx::array(2.0f), { c.width });
            auto shift = mx::random::normal({ c.width });
            auto ours = gatedDepthwiseConvolution(x, taps, scale, shift);
            ASSERT_EQ(ours.shape(), (mx::Shape { 1, c.frames, c.width }));
            EXPECT_LT(mx::max(mx::abs(ours - expected(x, taps, scale, shift))).item<float>(), 1e-4f)
                << c.frames << " frames, " << c.width << " wide, kernel " << c.kernel;
        }
    }
    setKernelThreads(0);
    EXPECT_THROW(gatedDepthwiseConvolution(mx::zeros({ 1, 4, 10 }), mx::zeros({ 3, 4 }), mx::ones({ 4 }),
                                           mx::zeros({ 4 })),
                 std::invalid_argument);
}

TEST_P(ConformerKernels, ChannelConvolution2dMatchesMlxForDepthwiseAndSharedInputChannels)
{
    // odd and even sizes (the last stride lands on the padding or not), one input channel
    // fanned out to every filter, a channel count off the vector size
    struct Case {
        int height, width, inputs, channels, stride;
        bool relu;
    } cases[] = { { 9, 8, 1, 32, 2, true }, { 10, 7, 20, 20, 2, false }, { 6, 6, 16, 16, 1, true },
                  { 1, 1, 4, 4, 2, false } };
    mx::random::seed(4);
    setKernelThreads(3);
    for (const auto& c : cases) {
        auto x = mx::random::normal({ 1, c.height, c.width, c.inputs });
        auto weight = mx::random::normal({ c.channels, 3, 3, 1 });
        auto bias = mx::random::normal({ c.channels });
        auto want = mx::conv2d(x, weight, { c.stride, c.stride }, { 1, 1 }, { 1, 1 }, c.inputs == 1 ? 1 : c.channels) +
                    bias;
        if (c.relu) want = mx::maximum(want, mx::array(0.0f));
        auto ours = channelConvolution2d(x, weight, bias, c.stride, 1, c.relu);
        ASSERT_EQ(ours.shape(), want.shape()) << c.height << "x" << c.width;
        EXPECT_LT(mx::max(mx::abs(ours - want)).item<float>(), 1e-4f) << c.height << "x" << c.width;
    }
    setKernelThreads(0);
    EXPECT_THROW(channelConvolution2d(mx::zeros({ 1, 4, 4, 3 }), mx::zeros({ 8, 3, 3, 1 }), mx::zeros({ 8 }), 2, 1,
                                      false),
                 std::invalid_argument);
}

TEST_P(ConformerKernels, LayerNormMatchesMlxOnRowsOfAnyWidthAndOnConstantRows)
{
    mx::random::seed(6);
    setKernelThreads(3);
    for (int width : { 1, 15, 1024 }) {
        auto x = mx::random::normal({ 1, 19, width }) * 4.0f + 3.0f;
        auto weight = mx::random::normal({ width });
        auto bias = mx::random::normal({ width });
        EXPECT_LT(mx::max(mx::abs(layerNorm(x, weight, bias, 1e-5f) - mx::fast::layer_norm(x, weight, bias, 1e-5f)))
                      .item<float>(),
                  1e-4f)
            << width;
    }
    // a constant row has no variance: epsilon keeps it finite and it comes out as the bias
    auto bias = mx::random::normal({ 8 });
    auto flat = layerNorm(mx::full({ 2, 8 }, 7.0f), mx::ones({ 8 }), bias, 1e-5f);
    EXPECT_LT(mx::max(mx::abs(flat - bias)).item<float>(), 1e-6f);
    setKernelThreads(0);
}
