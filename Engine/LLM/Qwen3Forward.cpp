#include "Engine/LLM/Qwen3Forward.h"

#include "Engine/Kernels/Attention.h"
#include "Engine/Kernels/QuantizedMatmul.h"
#include "Engine/Kernels/RmsNorm.h"
#include "Engine/Kernels/Rope.h"
#include "Engine/Kernels/SwiGlu.h"

#include <mlx/mlx.h>

#include <cmath>
#include <tuple>

namespace mx = mlx::core;

namespace corvane {

namespace {

mx::array linear(const mx::array& x, const Linear& l)
{
    auto y = l.scales ? kernels::quantizedMatmul(x, l.weight, *l.scales, *l.biases, l.quantization.groupSize,
                                                 l.quantization.bits)
                      : mx::matmul(x, mx::transpose(l.weight));
    return l.bias ? y + *l.bias : y;
}

//! residual + linear(x, l), the sum made inside the quantized product when there is no bias.
mx::array linearOnto(const mx::array& x, const Linear& l, const mx::array& residual)
{
    if (!l.scales || l.bias) {
        return residual + linear(x, l);
    }
    return kernels::quantizedMatmulAdd(x, l.weight, *l.scales, *l.biases, l.quantization.groupSize,
                                       l.quantization.bits, residual);
}

mx::array embed(const mx::array& tokens, const Linear& e)
{
    if (!e.scales) {
        return mx::take(e.weight, tokens, 0);
    }
    return mx::dequantize(mx::take(e.weight, tokens, 0), mx::take(*e.scales, tokens, 0),
                          mx::take(*e.biases, tokens, 0), e.quantization.groupSize, e.quantization.bits);
}

//! Splits [1, L, heads·headDim] into heads: [1, heads, L, headDim].
mx::array heads(const mx::array& x, int count, int headDim)
{
    return mx::reshape(x, { x.shape(0), x.shape(1), count, headDim });
}

//! Whether two linear layers can run in one fused quantized kernel.
bool fusable(const Linear& a, const Linear& b)
{
    return a.scales && b.scales && a.quantization.bits == b.quantization.bits &&
           a.quantization.groupSize == b.quantization.groupSize;
}

//! The query, key and value projections of rmsNorm(h): one kernel, the norm included, when
//! they share a quantized layout.
std::tuple<mx::array, mx::array, mx::array> queryKeyValue(const mx::array& h, const Qwen3Layer& layer, float eps)
{
    const auto& [q, k, v] = std::tie(layer.q, layer.k, layer.v);
    if (!fusable(q, k) || !fusable(q, v)) {
        const auto x = kernels::rmsNorm(h, layer.inputNorm, eps);
        return { linear(x, q), linear(x, k), linear(x, v) };
    }
    auto out = kernels::quantizedMatmuls(
        h, { { q.weight, *q.scales, *q.biases }, { k.weight, *k.scales, *k.biases }, { v.weight, *v.scales, *v.biases } },
        q.quantization.groupSize, q.quantization.bits, kernels::RowNorm { layer.inputNorm, eps });
    const auto biased = [](const mx::array& y, const Linear& l) { return l.bias ? y + *l.bias : y; };
    return { biased(out[0], q), biased(out[1], k), biased(out[2], v) };
}

//! h plus the attention block on it, its input norm included.
mx::array attention(const mx::array& h, const Qwen3Layer& layer, const Qwen3Config& c, KVCache& cache, int index)
{
    const int batch = h.shape(0);
    const int length = h.shape(1);
    // Queries, keys and values stay [1, L, heads, headDim] through the norms and the rotation;
    // only the cache keeps them head-major.
    auto [qx, kx, vx] = queryKeyValue(h, layer, c.rmsNormEps);
    if (c.qkNorm) {
        qx = kernels::rmsNorm(heads(qx, c.heads, c.headDim), layer.qNorm, c.rmsNormEps);
        kx = kernels::rmsNorm(heads(kx, c.kvHeads, c.headDim), layer.kNorm, c.rmsNormEps);
    }
    // One kernel rotates the queries and keys and lays the keys and values out head-major.
    auto [q, k, v] = kernels::rotatedQueryKeyValue(qx, kx, vx, c.heads, c.kvHeads, c.headDim, c.ropeTheta,
                                                   cache.offset());
    const auto stored = cache.store(index, k, v);

    // Grouped-query attention: the kernel shares each key/value head among its query heads.
    const float scale = 1.0f / std::sqrt(float(c.headDim));
    auto out = kernels::attention(q, stored.keys, stored.values, scale, /*causal=*/length > 1, stored.positions);
    return linearOnto(mx::reshape(out, { batch, length, c.heads * c.headDim }), layer.o, h);
}

//! h plus the MLP block on it, its input norm included.
mx::array mlp(const mx::array& h, const Qwen3Layer& layer, float eps)
{
    const auto& g = layer.gate;
    const auto& u = layer.up;
    if (!fusable(g, u) || g.bias || u.bias) {
        const auto x = kernels::rmsNorm(h, layer.postAttentionNorm, eps);
        return linearOnto(kernels::swiGlu(linear(x, g), linear(x, u)), layer.down, h);
    }
    const auto hidden =
        kernels::quantizedSwiGlu(h, { g.weight, *g.scales, *g.biases }, { u.weight, *u.scales, *u.biases },
                                 g.quantization.groupSize, g.quantization.bits,
                                 kernels::RowNorm { layer.postAttentionNorm, eps });
    return linearOnto(hidden, layer.down, h);
}

mx::array outputProjection(const mx::array& x, const Qwen3Weights& w)
{
    if (w.lmHead) {
        return linear(x, *w.lmHead);
    }
    return linear(x, w.embedding); // tied: the embedding matrix read as a linear map
}

} // namespace

mx::array forward(const Qwen3Weights& w, const Qwen3Config& c, const mx::array& tokens, KVCache& cache)
{
    // The hidden state stays in float32 from the embedding on: the kernels accumulate in
    // float32 anyway, and MLX's CPU operations on bfloat16 are emulated and slow.
    auto h = mx::astype(embed(tokens, w.embedding), mx::float32);
    for (int i = 0; i < c.layers; ++i) {
        const auto& layer = w.layers[std::size_t(i)];
        h = attention(h, layer, c, cache, i);
        h = mlp(h, layer, c.rmsNormEps);
    }
    cache.advance(tokens.shape(1));
    return outputProjection(kernels::rmsNorm(h, w.norm, c.rmsNormEps), w);
}

} // namespace corvane
