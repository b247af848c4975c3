/*
 * Runs the Whisper decoder directly on host memory, from token ids to logits. makeWhisperHostCache
 * prepares the storage for one window: room for self-attention over the whole text context, and
 * the audio's cross-attention keys and values. whisperDecodeOnHost then embeds the new tokens and
 * takes them through each layer's self-attention, cross-attention and feed-forward, adding each
 * result back to the running rows. The cache does not record how many positions are filled, so the
 * caller passes `first` and must feed positions in order without gaps.
 */
#include "Engine/Speech/Whisper/WhisperDecoderStep.h"

#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/FloatLinear.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace corvane {

namespace {

constexpr double normEpsilon = 1e-5;

//! Multiply-adds (positions × width) below which attention runs on the calling thread.
constexpr std::int64_t inlineAttentionWork = 8 * 1024;

using Rows = std::vector<float>; //!< n rows of one width, row-major

//! Layer norm of each row of x into y.
void layerNorm(const Rows& x, int width, const WhisperLayerNorm& norm, Rows& y)
{
    const float* g = norm.weight.data<float>();
    const float* b = norm.bias.data<float>();
    y.resize(x.size());
    for (std::size_t r = 0; r < x.size() / std::size_t(width); ++r) {
        const float* in = x.data() + r * std::size_t(width);
        float* out = y.data() + r * std::size_t(width);
        // Mean and variance are summed in double, so rounding does not build up over a wide row;
        // the result is narrowed to float only at the end.
        double mean = 0, variance = 0;
        for (int i = 0; i < width; ++i) mean += in[i];
        mean /= width;
        for (int i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
        // The epsilon inside the root keeps a row of equal values from dividing by zero. A row of
        // 1 and 3 has mean 2 and variance 1, so it becomes about -1 and 1 before the gain and
        // bias.
        const double scale = 1.0 / std::sqrt(variance / width + normEpsilon);
        for (int i = 0; i < width; ++i) out[i] = float((in[i] - mean) * scale) * g[i] + b[i];
    }
}

const float* biasOf(const mx::array& bias) { return bias.data<float>(); }

//! y = x · Wᵀ + b for the rows of x.
void linear(const Rows& x, int width, const mx::array& weight, const float* bias, Rows& y)
{
    const int rows = int(x.size() / std::size_t(width));
    // Weights are stored (out, in), so shape(0) is the width of an output row.
    y.resize(std::size_t(rows) * std::size_t(weight.shape(0)));
    kernels::floatLinearInto(x.data(), rows, weight, bias, y.data());
}

//! Where the keys and values of one attention live: element (position j, head h, d) is at
//! base + j·positionStride + h·headStride + d.
struct KeyValues {
    // With width 384 and 6 heads the strides are 384 and 64, so position 2 of head 1 starts at
    // 2·384 + 64 = 832.
    const float* keys;
    const float* values;
    std::int64_t positionStride, headStride;
};

//! Attention of the rows of q (the heads side by side) over kv; row r sees the first
//! visible(r) positions. One task per row and head, the softmax in float32.
template <class Visible>
void attend(const Rows& q, int width, int heads, const KeyValues& kv, Visible visible, Rows& out)
{
    const int headWidth = width / heads;
    const int rows = int(q.size() / std::size_t(width));
    const float scale = 1.0f / std::sqrt(float(headWidth));
    // Must start at zero, because the weighted values are summed into it position by position.
    out.assign(q.size(), 0.0f);
    // A short self-attention is less work than handing it to the threads.
    std::int64_t work = 0;
    // At width 384 a single token that sees 21 positions costs 8064 and stays on this thread; at
    // 22 positions it costs 8448 and goes to the pool.
    for (int r = 0; r < rows; ++r) work += std::int64_t(visible(r)) * width;
    auto body = [&](int task) {
        // With 6 heads, task 8 is row 1, head 2. Each task writes only its own head's slice of its
        // own row and keeps its own scores, so tasks need no locking.
        const int r = task / heads, h = task % heads;
        const int m = visible(r);
        const float* query = q.data() + std::int64_t(r) * width + std::int64_t(h) * headWidth;
        std::vector<float> scores(static_cast<std::size_t>(m));
        for (int j = 0; j < m; ++j) {
            const float* key = kv.keys + j * kv.positionStride + h * kv.headStride;
            scores[std::size_t(j)] = kernels::dotProduct(query, key, headWidth) * scale;
        }
        kernels::softmaxRow(scores.data(), m);
        float* o = out.data() + std::int64_t(r) * width + std::int64_t(h) * headWidth;
        for (int j = 0; j < m; ++j) {
            kernels::addScaled(o, scores[std::size_t(j)], kv.values + j * kv.positionStride + h * kv.headStride,
                               headWidth);
        }
    };
    if (work < inlineAttentionWork) {
        for (int task = 0; task < rows * heads; ++task) body(task);
        return;
    }
    kernels::KernelThreadPool::shared().run(rows * heads, body);
}

void addInto(Rows& x, const Rows& y)
{
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

//! The rows of the token embedding (float32 or float16) plus the positions' embeddings.
Rows embed(const WhisperWeights& w, int width, const std::vector<int>& tokens, int first)
{
    Rows x(tokens.size() * std::size_t(width));
    const auto& table = w.tokenEmbedding;
    const float* positions = w.decoderPositions.data<float>();
    for (std::size_t r = 0; r < tokens.size(); ++r) {
        float* row = x.data() + r * std::size_t(width);
        // The table is indexed by raw pointer, so token ids must already be checked against the
        // vocabulary, as whisperDecodeOnHost does.
        const std::int64_t at = std::int64_t(tokens[r]) * width;
        for (int i = 0; i < width; ++i) {
            const float e = table.dtype() == mx::float16 ? float(table.data<mx::float16_t>()[at + i])
                                                         : table.data<float>()[at + i];
            // Positions count from the start of the text, not of this call: with `first` 10, the
            // second token takes position row 11.
            row[i] = e + positions[(std::int64_t(first) + std::int64_t(r)) * width + i];
        }
    }
    return x;
}

} // namespace

WhisperHostCache makeWhisperHostCache(const WhisperConfig& config, const std::vector<mx::array>& crossKeys,
                                      const std::vector<mx::array>& crossValues)
{
    WhisperHostCache cache;
    // Each buffer gets its full size at once, so a decode step can copy rows to any position
    // without growing it: 448 · 384 = 172032 floats.
    const auto size = std::size_t(config.textContext) * std::size_t(config.modelWidth);
    cache.keys.assign(std::size_t(config.decoderLayers), std::vector<float>(size));
    cache.values.assign(std::size_t(config.decoderLayers), std::vector<float>(size));
    // Without cross keys and values, `cross` stays empty, and whisperDecodeOnHost refuses such a
    // cache if the model has layers.
    for (std::size_t i = 0; i < crossKeys.size() && i < crossValues.size(); ++i) {
        const auto& k = crossKeys[i];
        const auto& v = crossValues[i];
        // Three dimensions mean rows with the heads side by side, so the head count must come from
        // the config; four carry it in the shape.
        const bool headsLast = k.ndim() == 3;
        const int heads = headsLast ? config.decoderHeads : k.shape(1);
        const int frames = headsLast ? k.shape(1) : k.shape(2);
        const int headWidth = headsLast ? k.shape(2) / heads : k.shape(3);
        // Contiguity matters because the layout call below gets bare pointers and sizes, with no
        // strides.
        if (k.dtype() != mx::float32 || v.dtype() != mx::float32 || k.shape() != v.shape() ||
            (k.ndim() != 3 && k.ndim() != 4) || heads * headWidth != config.modelWidth || !k.flags().row_contiguous ||
            !v.flags().row_contiguous) {
            throw std::invalid_argument("The Whisper decoder was given cross-attention keys or values of another shape.");
        }
        // in halves: every step reads them all, and they are a third of what a step reads
        cache.cross.push_back(kernels::layOutKeyValues(k.data<float>(), v.data<float>(), heads, frames, headWidth,
                                                       kernels::KeyValueStorage::float16, headsLast));
    }
    return cache;
}

std::vector<float> whisperDecodeOnHost(const WhisperWeights& w, const WhisperConfig& c, const std::vector<int>& tokens,
                                       int first, WhisperHostCache& cache)
{
    const int width = c.modelWidth, heads = c.decoderHeads, n = int(tokens.size());
    // Guards the copies into the fixed-size cache: with a context of 448, 8 tokens at `first` 440
    // fit and a ninth throws. This and the next two checks come before the first write, so a
    // rejected call leaves the cache as it was.
    if (first < 0 || first + n > c.textContext) {
        throw std::out_of_range("The Whisper decoder was fed past its text context.");
    }
    for (int token : tokens) {
        if (token < 0 || token >= w.tokenEmbedding.shape(0)) {
            throw std::out_of_range("The Whisper decoder was fed a token outside its vocabulary.");
        }
    }
    if (cache.cross.size() != w.decoderLayers.size()) {
        throw std::invalid_argument("The Whisper decoder was fed without a window's audio.");
    }
    // The scratch rows are declared outside the loop so that later layers reuse their memory.
    Rows x = embed(w, width, tokens, first), h, q, k, v, a, y, up;
    for (std::size_t i = 0; i < w.decoderLayers.size(); ++i) {
        const auto& layer = w.decoderLayers[i];
        // The norm goes into h and leaves x untouched, since x is what each sub-layer's output is
        // added to.
        layerNorm(x, width, layer.attentionNorm, h);
        q.resize(h.size());
        k.resize(h.size());
        v.resize(h.size());
        // The three products share the input h. The key has no bias in this model, hence the null
        // pointer.
        kernels::floatLinearsInto(h.data(), n,
                                  { { &layer.attention.query, biasOf(layer.attention.queryBias), q.data() },
                                    { &layer.attention.key, nullptr, k.data() },
                                    { &layer.attention.value, biasOf(layer.attention.valueBias), v.data() } });
        const auto at = std::size_t(first) * std::size_t(width);
        // The new rows must be stored before attending, because each token also attends to itself.
        // Three tokens at `first` 10 fill rows 10 to 12; the first then sees 11 positions and the
        // last 13. Later tokens of the batch are already in the cache, and only the visible count
        // hides them.
        std::memcpy(cache.keys[i].data() + at, k.data(), k.size() * sizeof(float));
        std::memcpy(cache.values[i].data() + at, v.data(), v.size() * sizeof(float));
        // token r sees the past and itself
        attend(q, width, heads, { cache.keys[i].data(), cache.values[i].data(), width, width / heads },
               [first](int r) { return first + r + 1; }, a);
        linear(a, width, layer.attention.out, biasOf(layer.attention.outBias), y);
        addInto(x, y);

        layerNorm(x, width, layer.crossNorm, h);
        // Only the query is computed per step; the audio's keys and values are fixed for the
        // window.
        linear(h, width, layer.cross.query, biasOf(layer.cross.queryBias), q);
        a.resize(q.size());
        kernels::attendLaidOut(q.data(), n, cache.cross[i], 1.0f / std::sqrt(float(width / heads)), a.data());
        linear(a, width, layer.cross.out, biasOf(layer.cross.outBias), y);
        addInto(x, y);

        layerNorm(x, width, layer.feedForwardNorm, h);
        up.resize(std::size_t(n) * std::size_t(c.decoderFeedForward));
        kernels::floatLinearsInto(h.data(), n, { { &layer.feedForward.up, biasOf(layer.feedForward.upBias), up.data(), true } });
        // The rows of `up` are decoderFeedForward wide, and that width must be passed: two tokens
        // of 1536 floats would count as 8 rows at width 384.
        linear(up, c.decoderFeedForward, layer.feedForward.down, biasOf(layer.feedForward.downBias), y);
        addInto(x, y);
    }
    layerNorm(x, width, w.decoderNorm, h);
    Rows logits;
    // The token embedding doubles as the output matrix, so each logit is a row's dot product with
    // one token's embedding. All n rows are returned, and the scores for the token that follows
    // the input are in the last.
    linear(h, width, w.tokenEmbedding, nullptr, logits);
    return logits;
}

} // namespace corvane
