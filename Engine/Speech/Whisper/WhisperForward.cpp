#include "Engine/Speech/Whisper/WhisperForward.h"

#include "Engine/Kernels/Attention.h"
#include "Engine/Kernels/FloatLinear.h"
#include "Engine/Kernels/FullAttention.h"
#include "Engine/Kernels/Gelu.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/LayerNorm.h"
#include "Engine/Kernels/PackedLinear.h"

#include <mlx/fast.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>

namespace corvane {

namespace {

constexpr float normEpsilon = 1e-5f;
constexpr int convolutionKernel = 3; //!< the front end's convolutions, as the checkpoints give them

//! x · Wᵀ (+ b): a decode step's single rows read W once in our matrix-vector kernel, the
//! encoder's frames go to the BLAS.
mx::array linear(const mx::array& x, const mx::array& weight, const mx::array& bias)
{
    return kernels::floatLinear(x, weight, bias);
}

mx::array linear(const mx::array& x, const mx::array& weight)
{
    return kernels::floatLinear(x, weight);
}

//! A product over a window's frames: the weight packed for our tiles (packWindowLinears) or as stored, in
//! which case MLX's operations run it.
mx::array encoderLinear(const mx::array& x, const mx::array& weight, const mx::array* bias = nullptr)
{
    return kernels::linearProduct(x, weight, bias);
}

mx::array layerNorm(const mx::array& x, const WhisperLayerNorm& norm)
{
    return kernels::layerNorm(x, norm.weight, norm.bias, normEpsilon);
}

//! The exact (erf) GELU that the checkpoints were trained with, of x + bias, in our kernel.
mx::array gelu(const mx::array& x, const mx::array& bias)
{
    return kernels::gelu(x, bias);
}

//! (1, n, width) → (1, heads, n, head width)
mx::array splitHeads(const mx::array& x, int heads)
{
    const int n = x.shape(1);
    const int headWidth = x.shape(2) / heads;
    return mx::transpose(mx::reshape(x, { 1, n, heads, headWidth }), { 0, 2, 1, 3 });
}

//! (1, n, width) → (1, n, heads, head width), the layout our attention kernel reads queries in
mx::array headsLast(const mx::array& x, int heads)
{
    return mx::reshape(x, { 1, x.shape(1), heads, x.shape(2) / heads });
}

//! (1, n, heads, head width) → (1, n, width)
mx::array joinHeadsLast(const mx::array& x)
{
    return mx::reshape(x, { 1, x.shape(1), x.shape(2) * x.shape(3) });
}

//! Decoder attention of (1, n, heads, head width) queries over (1, heads, m, head width) keys
//! and values, in our kernel (no copies of the cache, float32 softmax).
mx::array attendCache(const mx::array& q, const mx::array& k, const mx::array& v, bool causal)
{
    const float scale = 1.0f / std::sqrt(float(q.shape(3)));
    return kernels::attention(q, k, v, scale, causal);
}

mx::array selfAttention(const mx::array& x, const WhisperAttention& a, int heads)
{
    auto q = encoderLinear(x, a.query, &a.queryBias);
    auto k = encoderLinear(x, a.key);
    auto v = encoderLinear(x, a.value, &a.valueBias);
    const float scale = 1.0f / std::sqrt(float(q.shape(2) / heads));
    return encoderLinear(kernels::headsLastAttention(q, k, v, heads, scale), a.out, &a.outBias);
}

mx::array encoderFeedForward(const mx::array& x, const WhisperFeedForward& f)
{
    return encoderLinear(gelu(encoderLinear(x, f.up), f.upBias), f.down, &f.downBias);
}

mx::array feedForward(const mx::array& x, const WhisperFeedForward& f)
{
    return linear(gelu(linear(x, f.up), f.upBias), f.down, f.downBias);
}

//! The front end's convolutions over time (kernel 3, padding 1): MLX's convolution for a weight
//! as stored (out, kernel, in); for one packed by packWindowLinears, the three taps of each output
//! frame side by side (frames, 3 · in) times the weight flattened to (out, 3 · in).
mx::array convolve(const mx::array& x, const mx::array& weight, int stride)
{
    if (!kernels::isPackedLinearWeight(weight)) {
        return mx::conv1d(x, weight, stride, 1);
    }
    const int frames = x.shape(1), channels = x.shape(2);
    const int outFrames = (frames - 1) / stride + 1;
    const auto padded = mx::pad(x, { { 0, 0 }, { 1, 1 }, { 0, 0 } });
    std::vector<mx::array> taps;
    for (int tap = 0; tap < convolutionKernel; ++tap) {
        taps.push_back(mx::slice(padded, { 0, tap, 0 }, { 1, tap + (outFrames - 1) * stride + 1, channels },
                                 { 1, stride, 1 }));
    }
    return kernels::linearProduct(mx::concatenate(taps, 2), weight);
}

} // namespace

mx::array whisperEncode(const WhisperWeights& w, const WhisperConfig& c, const mx::array& mel,
                        const std::function<void()>& afterLayer)
{
    auto x = gelu(convolve(mel, w.conv1, 1), w.conv1Bias);
    x = gelu(convolve(x, w.conv2, 2), w.conv2Bias);
    const int frames = x.shape(1);
    x = mx::add(x, mx::slice(w.encoderPositions, { 0, 0 }, { frames, c.modelWidth }));
    for (const auto& layer : w.encoderLayers) {
        x = mx::add(x, selfAttention(layerNorm(x, layer.attentionNorm), layer.attention, c.encoderHeads));
        x = mx::add(x, encoderFeedForward(layerNorm(x, layer.feedForwardNorm), layer.feedForward));
        if (afterLayer) {
            mx::eval(x);
            afterLayer();
        }
    }
    return layerNorm(x, w.encoderNorm);
}

WhisperKVCache whisperStartDecoding(const WhisperWeights& w, const WhisperConfig& c, const mx::array& audio)
{
    WhisperKVCache cache;
    cache.onHost = !kernels::usingMlxOperations();
    std::vector<mx::array> keys, values; // (1, frames, width), as the products give them
    for (const auto& layer : w.decoderLayers) {
        keys.push_back(mx::contiguous(encoderLinear(audio, layer.cross.key)));
        values.push_back(mx::contiguous(encoderLinear(audio, layer.cross.value, &layer.cross.valueBias)));
        // The graph's steps read them head-major, made so once per window: every token reads
        // them. The host's steps lay them out from the products' rows instead.
        const auto heads = [&](const mx::array& x) {
            return cache.onHost ? splitHeads(x, c.decoderHeads) : mx::contiguous(splitHeads(x, c.decoderHeads));
        };
        cache.crossKeys.push_back(heads(keys.back()));
        cache.crossValues.push_back(heads(values.back()));
    }
    cache.selfKeys.resize(w.decoderLayers.size(), mx::array(0.0f));
    cache.selfValues.resize(w.decoderLayers.size(), mx::array(0.0f));
    if (cache.onHost) {
        mx::eval(keys);
        mx::eval(values);
        cache.host = makeWhisperHostCache(c, keys, values);
    }
    return cache;
}

namespace {

mx::array decodeOnHost(const WhisperWeights& w, const WhisperConfig& c, const mx::array& tokens, WhisperKVCache& cache)
{
    auto ids = mx::astype(mx::reshape(tokens, { -1 }), mx::int32);
    mx::eval(ids);
    const std::vector<int> fed(ids.data<std::int32_t>(), ids.data<std::int32_t>() + ids.size());
    auto logits = whisperDecodeOnHost(w, c, fed, cache.length, cache.host);
    cache.length += int(fed.size());
    return mx::array(logits.data(), { 1, int(fed.size()), w.tokenEmbedding.shape(0) }, mx::float32);
}

} // namespace

std::vector<float> whisperDecodeRows(const WhisperWeights& w, const WhisperConfig& c, const std::vector<int>& tokens,
                                     WhisperKVCache& cache)
{
    if (cache.onHost) {
        auto logits = whisperDecodeOnHost(w, c, tokens, cache.length, cache.host);
        cache.length += int(tokens.size());
        return logits;
    }
    auto logits = mx::contiguous(whisperDecode(w, c, mx::array(tokens.data(), { 1, int(tokens.size()) }, mx::int32), cache));
    mx::eval(logits);
    return std::vector<float>(logits.data<float>(), logits.data<float>() + logits.size());
}

mx::array whisperDecode(const WhisperWeights& w, const WhisperConfig& c, const mx::array& tokens, WhisperKVCache& cache)
{
    if (cache.onHost) {
        return decodeOnHost(w, c, tokens, cache);
    }
    const int n = tokens.shape(1);
    auto x = mx::astype(mx::take(w.tokenEmbedding, tokens, 0), mx::float32); // (1, n, width)
    x = mx::add(x, mx::slice(w.decoderPositions, { cache.length, 0 }, { cache.length + n, c.modelWidth }));
    for (std::size_t i = 0; i < w.decoderLayers.size(); ++i) {
        const auto& layer = w.decoderLayers[i];
        auto h = layerNorm(x, layer.attentionNorm);
        auto q = headsLast(linear(h, layer.attention.query, layer.attention.queryBias), c.decoderHeads);
        auto k = splitHeads(linear(h, layer.attention.key), c.decoderHeads);
        auto v = splitHeads(linear(h, layer.attention.value, layer.attention.valueBias), c.decoderHeads);
        if (cache.length > 0) {
            k = mx::concatenate({ cache.selfKeys[i], k }, 2);
            v = mx::concatenate({ cache.selfValues[i], v }, 2);
        }
        cache.selfKeys[i] = k;
        cache.selfValues[i] = v;
        // With a cache, the mask is aligned at the end: new token j sees the past and itself.
        x = mx::add(x, linear(joinHeadsLast(attendCache(q, k, v, n > 1)), layer.attention.out,
                              layer.attention.outBias));

        h = layerNorm(x, layer.crossNorm);
        auto cq = headsLast(linear(h, layer.cross.query, layer.cross.queryBias), c.decoderHeads);
        auto cross = attendCache(cq, cache.crossKeys[i], cache.crossValues[i], false);
        x = mx::add(x, linear(joinHeadsLast(cross), layer.cross.out, layer.cross.outBias));

        x = mx::add(x, feedForward(layerNorm(x, layer.feedForwardNorm), layer.feedForward));
    }
    cache.length += n;
    x = layerNorm(x, w.decoderNorm);
    return kernels::floatLinear(x, w.tokenEmbedding);
}

} // namespace corvane
