/*
 * Builds the encoder as a chain of array operations: subsampling, optional scaling, the conformer
 * layers, then the projection to the decoder's width. MLX is lazy, so these functions mostly
 * describe work, which runs when parakeetEncode() evaluates it, either layer by layer or in one go
 * at the end. One table of relative positions is computed per call from the subsampled length and
 * shared by the layers. The batch size is fixed at 1, and the batch axis is dropped from the
 * result.
 */
#include "Engine/Speech/Parakeet/ParakeetEncoder.h"

#include "Engine/Kernels/ChannelConvolution2d.h"
#include "Engine/Kernels/GatedDepthwiseConvolution.h"
#include "Engine/Kernels/LayerNorm.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Kernels/RelativePositionAttention.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>

namespace corvane {

namespace {

constexpr float normEpsilon = 1e-5f;

mx::array layerNorm(const mx::array& x, const ParakeetNorm& norm)
{
    return kernels::layerNorm(x, norm.weight, norm.bias, normEpsilon);
}

// Widens and narrows again, with the default sizes 1024 to 4096 to 1024. SiLU is fused into the
// first product, so no separate activation step stands between the two.
mx::array feedForward(const mx::array& x, const ParakeetFeedForward& f)
{
    using kernels::LinearActivation;
    return parakeetLinear(kernels::linearProduct(x, f.up, nullptr, LinearActivation::silu), f.down);
}

mx::array selfAttention(const mx::array& x, const mx::array& positions, const ParakeetAttention& a, int heads)
{
    // Scales by the width of one head, not of the model: 1024 over 8 heads gives 1 / sqrt(128),
    // about 0.088. The head count is used here for nothing else.
    const float scale = 1.0f / std::sqrt(float(x.shape(2) / heads));
    auto projected = parakeetLinear(x, a.queryKeyValue); // queries, keys and values side by side
    auto attended = kernels::relativePositionAttention(projected, parakeetLinear(positions, a.position), a.biasU,
                                                       a.biasV, scale);
    return parakeetLinear(attended, a.out);
}

mx::array convolution(const mx::array& x, const ParakeetConvolution& c)
{
    auto doubled = parakeetLinear(x, c.pointwiseIn); // the GLU's two halves side by side
    return parakeetLinear(kernels::gatedDepthwiseConvolution(doubled, c.depthwise, c.normScale, c.normShift),
                          c.pointwiseOut);
}

// Each block reads a normalised copy of x and adds its result to the unnormalised x, so every step
// needs the sum left by the one before. The two feed-forwards count half each and enclose
// attention and convolution. The order must match the one the weights were trained with.
mx::array conformerLayer(const mx::array& input, const mx::array& positions, const ParakeetLayer& l, int heads)
{
    const auto half = mx::array(0.5f);
    auto x = mx::add(input, mx::multiply(half, feedForward(layerNorm(input, l.feedForward1Norm), l.feedForward1)));
    x = mx::add(x, selfAttention(layerNorm(x, l.attentionNorm), positions, l.attention, heads));
    x = mx::add(x, convolution(layerNorm(x, l.convolutionNorm), l.convolution));
    x = mx::add(x, mx::multiply(half, feedForward(layerNorm(x, l.feedForward2Norm), l.feedForward2)));
    return layerNorm(x, l.outNorm);
}

//! Features (1, T, mels) to (1, T ÷ factor, width): stride-2 convolutions over time and
//! frequency (ReLU after each stage), then the flattened channels and frequencies
//! projected to the encoder width.
mx::array subsample(const ParakeetWeights& w, const ParakeetConfig& c, const mx::array& features)
{
    // Same padding as in ParakeetConfig::encoderFrames(), so that the frame count predicted there
    // matches the one produced here.
    const int reach = (c.subsamplingKernel - 1) / 2;
    auto x = mx::expand_dims(features, 3); // (1, T, mels, 1): one input channel
    x = kernels::channelConvolution2d(x, w.firstConv, w.firstConvBias, c.subsamplingStride, reach, true);
    for (const auto& stage : w.subsampling) {
        x = kernels::channelConvolution2d(x, stage.depthwise, stage.depthwiseBias, c.subsamplingStride, reach, false);
        x = kernels::linearProduct(x, stage.pointwise, &stage.pointwiseBias);
        // The ReLU follows the pointwise product; the depthwise convolution before it is left
        // without one.
        x = mx::maximum(x, mx::array(0.0f));
    }
    // With the default sizes, 100 feature frames arrive here as 13 frames of 16 bands and 256
    // channels, which flatten to 4,096 values per frame.
    const int frames = x.shape(1), bands = x.shape(2), channels = x.shape(3);
    // Flattened channel-major, as the checkpoint's projection expects.
    auto flat = mx::reshape(mx::transpose(x, { 0, 1, 3, 2 }), { 1, frames, channels * bands });
    return kernels::linearProduct(flat, w.subsamplingOut, &w.subsamplingOutBias);
}

} // namespace

mx::array parakeetLinear(const mx::array& x, const mx::array& weight)
{
    return kernels::linearProduct(x, weight);
}

mx::array parakeetRelativePositions(int frames, int width)
{
    const int count = 2 * frames - 1;
    std::vector<float> table(std::size_t(count) * std::size_t(width));
    std::vector<float> inverse(std::size_t(width / 2));
    for (int i = 0; i < width / 2; ++i) {
        inverse[std::size_t(i)] = 1.0f / std::pow(10000.0f, float(2 * i) / float(width));
    }
    for (int row = 0; row < count; ++row) {
        // Row 0 holds the largest positive offset and the middle row offset 0: 3 frames give 2, 1,
        // 0, −1, −2. Reversing the order would swap past and future for the attention.
        const float position = float(frames - 1 - row);
        for (int i = 0; i < width / 2; ++i) {
            const float angle = position * inverse[std::size_t(i)];
            table[std::size_t(row) * std::size_t(width) + std::size_t(2 * i)] = std::sin(angle);
            table[std::size_t(row) * std::size_t(width) + std::size_t(2 * i + 1)] = std::cos(angle);
        }
    }
    return mx::array(table.data(), { count, width }, mx::float32);
}

mx::array parakeetEncode(const ParakeetWeights& w, const ParakeetConfig& c, const mx::array& features,
                         const std::function<void()>& afterLayer)
{
    auto x = subsample(w, c, features);
    if (c.scaleInput) {
        // For a width of 1024 the factor is 32.
        x = mx::multiply(x, mx::array(std::sqrt(float(c.width))));
    }
    // Uses the length after subsampling, since the attention works on encoder frames and not on
    // feature frames.
    const auto positions = parakeetRelativePositions(x.shape(1), c.width);
    for (const auto& layer : w.layers) {
        x = conformerLayer(x, positions, layer, c.heads);
        if (afterLayer) {
            // Without this evaluation the layer would only be recorded, and the callback would run
            // before any of its work was done. An exception thrown by the callback leaves the
            // remaining layers unbuilt.
            mx::eval(x);
            afterLayer();
        }
    }
    auto projected = kernels::linearProduct(x, w.encoderProjection, &w.encoderProjectionBias);
    auto rows = mx::reshape(projected, { x.shape(1), c.decoderWidth });
    // Evaluated before returning, so that the host decoder can read the rows through a plain
    // pointer.
    mx::eval(rows);
    return rows;
}

} // namespace corvane
