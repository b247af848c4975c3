#include "Engine/Speech/Sortformer/SortformerNetwork.h"

#include "Engine/Kernels/ChannelConvolution2d.h"
#include "Engine/Kernels/FullAttention.h"
#include "Engine/Kernels/GatedDepthwiseConvolution.h"
#include "Engine/Kernels/LayerNorm.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Kernels/RelativePositionAttention.h"

#include <mlx/fft.h>
#include <mlx/ops.h>

#include <cmath>

namespace corvane::SortformerNetwork {

namespace {

constexpr float normEpsilon = 1e-5f;

using kernels::LinearActivation;

mx::array linear(const mx::array& x, const SortformerLinear& l, LinearActivation activation = LinearActivation::none)
{
    return kernels::linearProduct(x, l.weight, &l.bias, activation);
}

mx::array layerNorm(const mx::array& x, const SortformerNorm& n)
{
    return kernels::layerNorm(x, n.weight, n.bias, normEpsilon);
}

mx::array relu(const mx::array& x)
{
    return mx::maximum(x, mx::array(0.0f));
}

//! Rows at or past `valid` set to zero; x is (frames, …).
mx::array maskRows(const mx::array& x, int valid)
{
    const int frames = x.shape(0);
    if (valid >= frames) {
        return x;
    }
    auto keep = mx::less(mx::arange(frames), mx::array(valid));
    mx::Shape shape(std::size_t(x.ndim()), 1);
    shape[0] = frames;
    return mx::where(mx::reshape(keep, shape), x, mx::zeros_like(x));
}

//! Additive key mask: −10000 for keys at or past `valid`, (1, 1, frames).
mx::array keyMask(int frames, int valid)
{
    auto padded = mx::greater_equal(mx::arange(frames), mx::array(valid));
    return mx::reshape(mx::where(padded, mx::array(-10000.0f), mx::array(0.0f)), { 1, 1, frames });
}

//! Sinusoidal encodings of the relative positions frames−1 … −(frames−1): (2·frames−1, width).
mx::array relativePositions(int frames, int width)
{
    auto positions = mx::reshape(mx::astype(mx::arange(frames - 1, -frames, -1), mx::float32), { 2 * frames - 1, 1 });
    auto divisor = mx::exp(mx::astype(mx::arange(0, width, 2), mx::float32) * mx::array(-std::log(10000.0f) / float(width)));
    auto angles = positions * mx::reshape(divisor, { 1, width / 2 });
    // Interleave: even columns sine, odd columns cosine.
    return mx::reshape(mx::stack({ mx::sin(angles), mx::cos(angles) }, 2), { 2 * frames - 1, width });
}

//! Relative-position attention over padded frames, keys at or past `valid` masked, from the
//! queries, keys and values side by side (frames, 3 × width) and the projected positions.
mx::array maskedRelativeAttention(const SortformerConformerLayer& l, const mx::array& projected, const mx::array& p,
                                  int heads, int valid)
{
    const int frames = projected.shape(0);
    const int width = projected.shape(1) / 3;
    const int dk = width / heads;
    auto part = [&](int i) { return mx::slice(projected, { 0, i * width }, { frames, (i + 1) * width }); };
    auto split = [&](const mx::array& t, int n) { return mx::transpose(mx::reshape(t, { n, heads, dk }), { 1, 0, 2 }); };
    auto q = mx::reshape(part(0), { frames, heads, dk });
    auto k = split(part(1), frames);
    auto v = split(part(2), frames);
    auto positions = split(p, 2 * frames - 1);
    auto qu = mx::transpose(q + mx::reshape(l.biasU, { 1, heads, dk }), { 1, 0, 2 });
    auto qv = mx::transpose(q + mx::reshape(l.biasV, { 1, heads, dk }), { 1, 0, 2 });
    auto ac = mx::matmul(qu, mx::transpose(k, { 0, 2, 1 }));         // (heads, frames, frames)
    auto bdFull = mx::matmul(qv, mx::transpose(positions, { 0, 2, 1 })); // (heads, frames, 2·frames−1)
    // Query i and key j sit at relative position i − j, column frames − 1 − i + j.
    auto i = mx::reshape(mx::arange(frames), { frames, 1 });
    auto j = mx::reshape(mx::arange(frames), { 1, frames });
    auto column = mx::array(frames - 1) - i + j;
    auto bd = mx::take_along_axis(bdFull, mx::broadcast_to(mx::reshape(column, { 1, frames, frames }), { heads, frames, frames }), 2);
    auto scores = (ac + bd) * mx::array(1.0f / std::sqrt(float(dk))) + keyMask(frames, valid);
    auto weights = mx::softmax(scores, -1, true);
    return mx::reshape(mx::transpose(mx::matmul(weights, v), { 1, 0, 2 }), { frames, width });
}

//! Multi-head attention with relative positions (Transformer-XL style).
mx::array relativeAttention(const SortformerConformerLayer& l, const SortformerConfig& c, const mx::array& x,
                            const mx::array& positions, int valid)
{
    const int frames = x.shape(0);
    const int heads = c.encoderHeads;
    auto projected = linear(x, l.queryKeyValue);
    auto p = kernels::linearProduct(positions, l.position);
    mx::array attended { 0.0f };
    if (valid < frames) {
        // The fused kernel has no key mask; only the stream's last chunk is padded.
        attended = maskedRelativeAttention(l, projected, p, heads, valid);
    } else {
        const float scale = 1.0f / std::sqrt(float(c.encoderDim / heads));
        attended = mx::reshape(kernels::relativePositionAttention(mx::expand_dims(projected, 0), p, l.biasU, l.biasV, scale),
                               { frames, c.encoderDim });
    }
    return linear(attended, l.out);
}

mx::array convolution(const SortformerConformerLayer& l, const SortformerConfig& c, const mx::array& x, int valid)
{
    const int frames = x.shape(0);
    // Padded frames gate to zero before the convolution: a · sigmoid(b) is 0 where a and b are.
    auto doubled = maskRows(linear(x, l.pointwise1), valid); // (frames, 2 × width)
    auto y = kernels::gatedDepthwiseConvolution(mx::expand_dims(doubled, 0), l.depthwise, l.convScale, l.convShift);
    return linear(mx::reshape(y, { frames, c.encoderDim }), l.pointwise2);
}

mx::array feedForward(const SortformerLinear& up, const SortformerLinear& down, const mx::array& x)
{
    return linear(linear(x, up, LinearActivation::silu), down);
}

mx::array conformerLayer(const SortformerConformerLayer& l, const SortformerConfig& c, const mx::array& x,
                         const mx::array& positions, int valid)
{
    const auto half = mx::array(0.5f);
    auto residual = x + half * feedForward(l.feedForward1Up, l.feedForward1Down, layerNorm(x, l.feedForward1Norm));
    residual = residual + relativeAttention(l, c, layerNorm(residual, l.attentionNorm), positions, valid);
    residual = residual + convolution(l, c, layerNorm(residual, l.convNorm), valid);
    residual = residual + half * feedForward(l.feedForward2Up, l.feedForward2Down, layerNorm(residual, l.feedForward2Norm));
    return layerNorm(residual, l.outNorm);
}

mx::array transformerLayer(const SortformerTransformerLayer& l, const SortformerConfig& c, const mx::array& x, int valid)
{
    const int frames = x.shape(0);
    const int heads = c.transformerHeads;
    const int dk = c.transformerDim / heads;
    // (frames, 3 × width) → queries, keys and values, each (1, heads, frames, head width).
    auto qkv = mx::transpose(mx::reshape(linear(x, l.queryKeyValue), { frames, 3, heads, dk }), { 1, 2, 0, 3 });
    auto part = [&](int i) { return mx::slice(qkv, { i, 0, 0, 0 }, { i + 1, heads, frames, dk }); };
    const float scale = 1.0f / std::sqrt(float(dk));
    mx::array attended { 0.0f };
    if (valid < frames) {
        auto scores = mx::matmul(part(0), mx::transpose(part(1), { 0, 1, 3, 2 })) * mx::array(scale) + keyMask(frames, valid);
        attended = mx::matmul(mx::softmax(scores, -1, true), part(2));
    } else {
        attended = kernels::fullAttention(part(0), part(1), part(2), scale);
    }
    attended = mx::reshape(mx::transpose(attended, { 0, 2, 1, 3 }), { frames, c.transformerDim });
    auto h = layerNorm(linear(attended, l.out) + x, l.norm1);
    auto f = linear(relu(linear(h, l.up)), l.down);
    return layerNorm(f + h, l.norm2);
}

} // namespace

mx::array logMel(const SortformerWeights& w, const SortformerConfig& c, std::span<const float> padded, int frames)
{
    const int fft = c.fftSize;
    const int hop = c.hopLength;
    // Cut the frames with one strided view of the signal.
    auto signal = mx::array(padded.data(), { int(padded.size()) }, mx::float32);
    auto cut = mx::as_strided(signal, { frames, fft }, { hop, 1 }, 0);
    // The window is centred in the transform, as the reference pads it.
    const int left = (fft - c.windowLength) / 2;
    auto window = mx::pad(w.window, { { left, fft - c.windowLength - left } });
    auto spectrum = mx::fft::rfft(cut * window, fft, 1);
    auto power = mx::square(mx::abs(spectrum)); // (frames, fft/2+1)
    auto mel = mx::matmul(power, mx::transpose(w.filterbank));
    return mx::log(mel + mx::array(std::pow(2.0f, -24.0f)));
}

std::pair<mx::array, int> preEncode(const SortformerWeights& w, const SortformerConfig& c, const mx::array& features, int valid)
{
    // (1, time, bins, 1): time and frequency are the two spatial axes.
    auto x = mx::reshape(features, { 1, features.shape(0), features.shape(1), 1 });
    int length = valid;
    auto maskTime = [](const mx::array& t, int keep) {
        const int time = t.shape(1);
        if (keep >= time) {
            return t;
        }
        auto k = mx::reshape(mx::less(mx::arange(time), mx::array(keep)), { 1, time, 1, 1 });
        return mx::where(k, t, mx::zeros_like(t));
    };
    auto strided = [&length](const mx::array& t, const mx::array& weight, const mx::array& bias, bool withRelu) {
        length = length > 0 ? (length - 1) / 2 + 1 : 0; // floor((length + 2 - 3) / 2) + 1, never below zero
        return kernels::channelConvolution2d(t, weight, bias, 2, 1, withRelu);
    };
    x = maskTime(x, length);
    x = strided(x, w.subsamplingConv[0], w.subsamplingBias[0], true);
    for (std::size_t i = 1; i + 1 < w.subsamplingConv.size(); i += 2) {
        x = maskTime(x, length);
        x = strided(x, w.subsamplingConv[i], w.subsamplingBias[i], false);
        x = maskTime(x, length);
        x = kernels::linearProduct(x, w.subsamplingConv[i + 1], &w.subsamplingBias[i + 1]);
        x = relu(maskTime(x, length));
    }
    x = maskTime(x, length);
    // (1, time', freq', channels) → (time', channels × freq'), channel-major as the reference flattens.
    const int time = x.shape(1);
    const int freq = x.shape(2);
    x = mx::reshape(mx::transpose(x, { 0, 1, 3, 2 }), { time, c.subsamplingChannels * freq });
    return { linear(x, w.subsamplingOut), std::max(0, length) };
}

mx::array speakerProbabilities(const SortformerWeights& w, const SortformerConfig& c, const mx::array& embeddings, int valid)
{
    const int frames = embeddings.shape(0);
    auto x = c.xscaling ? embeddings * mx::array(std::sqrt(float(c.encoderDim))) : embeddings;
    const auto positions = relativePositions(frames, c.encoderDim);
    for (const auto& layer : w.conformer) {
        x = conformerLayer(layer, c, x, positions, valid);
    }
    x = linear(x, w.projection);
    for (const auto& layer : w.transformer) {
        x = transformerLayer(layer, c, x, valid);
    }
    x = linear(relu(x), w.hidden);
    x = linear(relu(x), w.speakers);
    return maskRows(mx::sigmoid(x), valid);
}

} // namespace corvane::SortformerNetwork
