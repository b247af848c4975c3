/*
 * Computes the network's forward pass in three stages that the caller chains: audio to log-mel
 * features, features to subsampled embeddings, and embeddings to speaker probabilities. The
 * functions keep no state; weights and dimensions come in as arguments, and any streaming context
 * must already be part of the input. Padding is tracked as a count of real leading frames, which
 * the subsampling shrinks along with the time axis and the last stage uses to leave padding out.
 * Results are lazy MLX arrays, so the caller has to evaluate them before reading data.
 */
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

//! Sinusoidal encodings of the relative positions frames−1 … −(frames−1): (2·frames−1, width).
mx::array relativePositions(int frames, int width)
{
    // For 3 frames this counts 2, 1, 0, −1, −2, which is 2·3−1 rows. The width must be even, since
    // the sine and cosine columns come in pairs.
    auto positions = mx::reshape(mx::astype(mx::arange(frames - 1, -frames, -1), mx::float32), { 2 * frames - 1, 1 });
    auto divisor = mx::exp(mx::astype(mx::arange(0, width, 2), mx::float32) * mx::array(-std::log(10000.0f) / float(width)));
    auto angles = positions * mx::reshape(divisor, { 1, width / 2 });
    // Interleave: even columns sine, odd columns cosine.
    return mx::reshape(mx::stack({ mx::sin(angles), mx::cos(angles) }, 2), { 2 * frames - 1, width });
}

//! Multi-head attention with relative positions (Transformer-XL style).
mx::array relativeAttention(const SortformerConformerLayer& l, const SortformerConfig& c, const mx::array& x,
                            const mx::array& positions)
{
    const int frames = x.shape(0);
    // Scales by the width of one head, not of the whole encoder: 512 / 8 = 64 gives 1/8.
    const float scale = 1.0f / std::sqrt(float(c.encoderDim / c.encoderHeads));
    auto attended = kernels::relativePositionAttention(mx::expand_dims(linear(x, l.queryKeyValue), 0),
                                                       kernels::linearProduct(positions, l.position), l.biasU, l.biasV, scale);
    return linear(mx::reshape(attended, { frames, c.encoderDim }), l.out);
}

mx::array convolution(const SortformerConformerLayer& l, const SortformerConfig& c, const mx::array& x)
{
    const int frames = x.shape(0);
    auto doubled = linear(x, l.pointwise1); // (frames, 2 × width): the gated unit's two halves
    auto y = kernels::gatedDepthwiseConvolution(mx::expand_dims(doubled, 0), l.depthwise, l.convScale, l.convShift);
    return linear(mx::reshape(y, { frames, c.encoderDim }), l.pointwise2);
}

mx::array feedForward(const SortformerLinear& up, const SortformerLinear& down, const mx::array& x)
{
    return linear(linear(x, up, LinearActivation::silu), down);
}

// Two half-weighted feed-forwards enclose attention and convolution. Each of the four reads a
// normalised copy of the running sum and adds its result to it, so the order of these lines is
// part of the trained model.
mx::array conformerLayer(const SortformerConformerLayer& l, const SortformerConfig& c, const mx::array& x,
                         const mx::array& positions)
{
    const auto half = mx::array(0.5f);
    auto residual = x + half * feedForward(l.feedForward1Up, l.feedForward1Down, layerNorm(x, l.feedForward1Norm));
    residual = residual + relativeAttention(l, c, layerNorm(residual, l.attentionNorm), positions);
    residual = residual + convolution(l, c, layerNorm(residual, l.convNorm));
    residual = residual + half * feedForward(l.feedForward2Up, l.feedForward2Down, layerNorm(residual, l.feedForward2Norm));
    return layerNorm(residual, l.outNorm);
}

// Unlike the conformer layer, this one normalises after each residual sum. The attention gets no
// mask, so every frame it is given sees every other; padding must be cut off beforehand.
mx::array transformerLayer(const SortformerTransformerLayer& l, const SortformerConfig& c, const mx::array& x)
{
    const int frames = x.shape(0);
    const int heads = c.transformerHeads;
    const int dk = c.transformerDim / heads;
    // (frames, 3 × width) → queries, keys and values, each (1, heads, frames, head width).
    auto qkv = mx::transpose(mx::reshape(linear(x, l.queryKeyValue), { frames, 3, heads, dk }), { 1, 2, 0, 3 });
    auto part = [&](int i) { return mx::slice(qkv, { i, 0, 0, 0 }, { i + 1, heads, frames, dk }); };
    auto attended = kernels::fullAttention(part(0), part(1), part(2), 1.0f / std::sqrt(float(dk)));
    // Swaps heads and frames back before flattening, so that one frame's 8 heads of 24 values lie
    // side by side as its 192 values.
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
    // Frame t starts at sample t × hop and overlaps the next one. The caller must supply at least
    // (frames − 1) × hop + fft samples, because the view is laid out from `frames` and not from
    // the signal's size.
    auto cut = mx::as_strided(signal, { frames, fft }, { hop, 1 }, 0);
    // The window is centred in the transform, as the reference pads it.
    const int left = (fft - c.windowLength) / 2;
    // With a 400-sample window in a 512-point transform, 56 zeros go on either side; an odd
    // difference puts the extra zero on the right.
    auto window = mx::pad(w.window, { { left, fft - c.windowLength - left } });
    auto spectrum = mx::fft::rfft(cut * window, fft, 1);
    auto power = mx::square(mx::abs(spectrum)); // (frames, fft/2+1)
    auto mel = kernels::linearProduct(power, w.filterbank);
    // The small offset keeps the logarithm finite: a band with no energy gives about −16.6 instead
    // of minus infinity.
    return mx::log(mel + mx::array(std::pow(2.0f, -24.0f)));
}

std::pair<mx::array, int> preEncode(const SortformerWeights& w, const SortformerConfig& c, const mx::array& features, int valid)
{
    // (1, time, bins, 1): time and frequency are the two spatial axes.
    auto x = mx::reshape(features, { 1, features.shape(0), features.shape(1), 1 });
    int length = valid;
    // Zeroes the time steps from `keep` on, so padding cannot leak into real frames through a
    // convolution that spans both.
    auto maskTime = [](const mx::array& t, int keep) {
        const int time = t.shape(1);
        if (keep >= time) {
            return t;
        }
        auto k = mx::reshape(mx::less(mx::arange(time), mx::array(keep)), { 1, time, 1, 1 });
        return mx::where(k, t, mx::zeros_like(t));
    };
    auto strided = [&length](const mx::array& t, const mx::array& weight, const mx::array& bias, bool withRelu) {
        // The shared length is halved along with the data, so the next mask fits the new time
        // axis: 1520 becomes 760, 380, then 190. The zero case needs its own branch because −1 / 2
        // truncates to 0 and would turn no real frames into one.
        length = length > 0 ? (length - 1) / 2 + 1 : 0; // floor((length + 2 - 3) / 2) + 1, never below zero
        return kernels::channelConvolution2d(t, weight, bias, 2, 1, withRelu);
    };
    x = maskTime(x, length);
    x = strided(x, w.subsamplingConv[0], w.subsamplingBias[0], true);
    // After the first convolution the weights come in pairs, a strided one and a per-position
    // product that mixes channels. Five entries would give two pairs and three halvings in all.
    for (std::size_t i = 1; i + 1 < w.subsamplingConv.size(); i += 2) {
        x = maskTime(x, length);
        x = strided(x, w.subsamplingConv[i], w.subsamplingBias[i], false);
        x = maskTime(x, length);
        x = kernels::linearProduct(x, w.subsamplingConv[i + 1], &w.subsamplingBias[i + 1]);
        // The product's bias has made the padded steps non-zero again, so they are masked once
        // more.
        x = relu(maskTime(x, length));
    }
    x = maskTime(x, length);
    // (1, time', freq', channels) → (time', channels × freq'), channel-major as the reference flattens.
    const int time = x.shape(1);
    const int freq = x.shape(2);
    // With 128 bins halved three times to 16 and 256 channels, each time step becomes a row of
    // 4096 values.
    x = mx::reshape(mx::transpose(x, { 0, 1, 3, 2 }), { time, c.subsamplingChannels * freq });
    // The output layer adds a bias to padded rows too, so they are not zero; the returned count is
    // what marks them as padding.
    return { linear(x, w.subsamplingOut), std::max(0, length) };
}

mx::array speakerProbabilities(const SortformerWeights& w, const SortformerConfig& c, const mx::array& embeddings, int valid)
{
    const int frames = embeddings.shape(0);
    if (valid <= 0) {
        return mx::zeros({ frames, c.speakers }, mx::float32);
    }
    // Frames past `valid` are padding: every key there is masked, each frame's convolution
    // sees them as zeros and their own outputs are zero, so the real frames come out as they
    // would from the real frames alone. Those run, and zeros make up the rest.
    const int real = std::min(valid, frames);
    auto x = real < frames ? mx::slice(embeddings, { 0, 0 }, { real, embeddings.shape(1) }) : embeddings;
    if (c.xscaling) {
        x = x * mx::array(std::sqrt(float(c.encoderDim)));
    }
    // Built for the real frames alone, since the attention expects 2 × real − 1 positions for the
    // sequence it gets.
    const auto positions = relativePositions(real, c.encoderDim);
    for (const auto& layer : w.conformer) {
        x = conformerLayer(layer, c, x, positions);
    }
    x = linear(x, w.projection);
    for (const auto& layer : w.transformer) {
        x = transformerLayer(layer, c, x);
    }
    x = linear(relu(x), w.hidden);
    x = linear(relu(x), w.speakers);
    if (x.shape(1) > c.speakers) {
        x = mx::slice(x, { 0, 0 }, { real, c.speakers }); // the rows the packed head was padded with
    }
    // Each speaker gets an independent probability, so a row need not sum to one and several
    // speakers can be active in the same frame.
    x = mx::sigmoid(x);
    return real < frames ? mx::pad(x, { { 0, frames - real }, { 0, 0 } }) : x;
}

} // namespace corvane::SortformerNetwork
