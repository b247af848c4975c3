#include "Engine/Kernels/FullAttention.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/FullAttentionPaths.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

constexpr int rowsPerTask = 32;

//! Positions per task of attendLaidOut: a multiple of 16 (the keys' vector reads), small enough
//! that a window of 1500 positions gives every thread several tasks.
constexpr int positionsPerBlock = 192;

//! Where the rows of one head of one batch entry live in q, k, v and the result: either the
//! heads apart, (batch, heads, rows, d), or side by side, (batch, rows, heads · d).
struct Layout {
    int heads, n, m, d;
    bool headsLast;
    std::int64_t base(int g, int rows) const
    {
        const int b = g / heads, h = g % heads;
        return headsLast ? std::int64_t(b) * rows * heads * d + std::int64_t(h) * d : std::int64_t(g) * rows * d;
    }
    int rowStride() const { return headsLast ? heads * d : d; }
};

void attendAll(const float* qs, const float* ks, const float* vs, float* ys, int groups, const Layout& l, float scale)
{
    const int n = l.n, m = l.m, d = l.d, row = l.rowStride();
    const int stride = (m + 15) / 16 * 16;
    // every head's keys transposed once, zero past m, and its values as m rows of d floats
    std::vector<float> keysT(std::size_t(groups) * std::size_t(d) * std::size_t(stride), 0.0f);
    std::vector<float> values(l.headsLast ? std::size_t(groups) * std::size_t(m) * std::size_t(d) : 0);
    auto& pool = KernelThreadPool::shared();
    pool.run(groups, [&](int g) {
        const float* key = ks + l.base(g, m);
        float* t = keysT.data() + std::int64_t(g) * d * stride;
        for (int j = 0; j < m; ++j) {
            for (int i = 0; i < d; ++i) t[std::int64_t(i) * stride + j] = key[std::int64_t(j) * row + i];
        }
        if (l.headsLast) {
            const float* value = vs + l.base(g, m);
            float* to = values.data() + std::int64_t(g) * m * d;
            for (int j = 0; j < m; ++j) std::copy(value + std::int64_t(j) * row, value + std::int64_t(j) * row + d, to + std::int64_t(j) * d);
        }
    });
    const int blocks = (n + rowsPerTask - 1) / rowsPerTask;
    const auto path = activePath();
    pool.run(groups * blocks, [&](int task) {
        const int g = task / blocks, first = (task % blocks) * rowsPerTask;
        const int count = std::min(rowsPerTask, n - first);
        std::vector<float> scores(std::size_t(4) * std::size_t(stride));
        const float* qg = qs + l.base(g, n) + std::int64_t(first) * row;
        const float* kt = keysT.data() + std::int64_t(g) * d * stride;
        const float* vg = l.headsLast ? values.data() + std::int64_t(g) * m * d : vs + l.base(g, m);
        float* yg = ys + l.base(g, n) + std::int64_t(first) * row;
        switch (path) {
        case KernelPath::avx512:
            return fullAttentionAvx512(qg, row, count, kt, stride, vg, m, d, scale, scores.data(), yg, row);
        case KernelPath::avx2:
            return fullAttentionAvx2(qg, row, count, kt, stride, vg, m, d, scale, scores.data(), yg, row);
        case KernelPath::scalar:
            return fullAttentionScalar(qg, row, count, kt, stride, vg, m, d, scale, scores.data(), yg, row);
        }
    });
}

} // namespace

LaidOutKeyValues layOutKeyValues(const float* keys, const float* values, int heads, int positions, int headWidth)
{
    LaidOutKeyValues kv;
    kv.heads = heads;
    kv.positions = positions;
    kv.headWidth = headWidth;
    kv.stride = (positions + 15) / 16 * 16;
    const int d = headWidth, stride = kv.stride;
    kv.keysT.assign(std::size_t(heads) * std::size_t(d) * std::size_t(stride), 0.0f);
    kv.values.assign(values, values + std::int64_t(heads) * positions * d);
    KernelThreadPool::shared().run(heads, [&](int h) {
        const float* key = keys + std::int64_t(h) * positions * d;
        float* t = kv.keysT.data() + std::int64_t(h) * d * stride;
        for (int j = 0; j < positions; ++j) {
            for (int i = 0; i < d; ++i) t[std::int64_t(i) * stride + j] = key[std::int64_t(j) * d + i];
        }
    });
    return kv;
}

void attendLaidOut(const float* q, int rows, const LaidOutKeyValues& kv, float scale, float* out)
{
    const int heads = kv.heads, d = kv.headWidth, m = kv.positions, width = heads * d;
    if (rows <= 0 || m <= 0) {
        std::fill(out, out + std::int64_t(rows) * width, 0.0f);
        return;
    }
    const int blocks = (m + positionsPerBlock - 1) / positionsPerBlock;
    // per row, head and block: the block's weighted values and its log-sum-exp
    std::vector<float> parts(std::size_t(rows) * std::size_t(heads) * std::size_t(blocks) * std::size_t(d));
    std::vector<float> sums(std::size_t(rows) * std::size_t(heads) * std::size_t(blocks));
    const auto path = activePath();
    KernelThreadPool::shared().run(heads * blocks, [&](int task) {
        const int h = task / blocks, b = task % blocks;
        const int first = b * positionsPerBlock, count = std::min(positionsPerBlock, m - first);
        alignas(64) float scores[positionsPerBlock];
        const float* kt = kv.keysT.data() + std::int64_t(h) * d * kv.stride + first;
        const float* vs = kv.values.data() + (std::int64_t(h) * m + first) * d;
        for (int r = 0; r < rows; ++r) {
            const float* qr = q + std::int64_t(r) * width + std::int64_t(h) * d;
            const auto at = (std::size_t(r) * std::size_t(heads) + std::size_t(h)) * std::size_t(blocks) + std::size_t(b);
            float* o = parts.data() + at * std::size_t(d);
            switch (path) {
            case KernelPath::avx512:
                sums[at] = fullAttentionPartAvx512(qr, kt, kv.stride, vs, count, d, scale, scores, o);
                break;
            case KernelPath::avx2:
                sums[at] = fullAttentionPartAvx2(qr, kt, kv.stride, vs, count, d, scale, scores, o);
                break;
            case KernelPath::scalar:
                sums[at] = fullAttentionPartScalar(qr, kt, kv.stride, vs, count, d, scale, scores, o);
                break;
            }
        }
    });
    for (int r = 0; r < rows; ++r) {
        for (int h = 0; h < heads; ++h) {
            const auto base = (std::size_t(r) * std::size_t(heads) + std::size_t(h)) * std::size_t(blocks);
            float top = sums[base];
            for (int b = 1; b < blocks; ++b) top = std::max(top, sums[base + std::size_t(b)]);
            float total = 0.0f;
            float* o = out + std::int64_t(r) * width + std::int64_t(h) * d;
            std::fill(o, o + d, 0.0f);
            for (int b = 0; b < blocks; ++b) {
                const float weight = std::exp(sums[base + std::size_t(b)] - top);
                total += weight;
                const float* part = parts.data() + (base + std::size_t(b)) * std::size_t(d);
                for (int i = 0; i < d; ++i) o[i] += weight * part[i];
            }
            for (int i = 0; i < d; ++i) o[i] /= total;
        }
    }
}

mx::array fullAttention(const mx::array& q, const mx::array& k, const mx::array& v, float scale)
{
    const bool covered = q.ndim() == 4 && k.ndim() == 4 && v.ndim() == 4 && q.dtype() == mx::float32 &&
                         k.dtype() == mx::float32 && v.dtype() == mx::float32 && k.shape() == v.shape() &&
                         q.shape(0) == k.shape(0) && q.shape(1) == k.shape(1) && q.shape(3) == k.shape(3) &&
                         q.size() > 0 && k.size() > 0;
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("full attention", "the shapes or types are not float32 (batch, heads, rows, width)");
        }
        auto scores = mx::matmul(mx::multiply(q, mx::array(scale, q.dtype())), mx::swapaxes(k, 2, 3));
        return mx::matmul(mx::softmax(scores, std::vector<int> { -1 }, true), v);
    }
    const auto stream = kernelStream();
    return runKernel("CorvaneFullAttention", q.shape(), mx::float32,
                     { mx::contiguous(q, false, stream), mx::contiguous(k, false, stream), mx::contiguous(v, false, stream) },
                     [scale](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         const Layout layout { in[0].shape(1), in[0].shape(2), in[1].shape(2), in[0].shape(3), false };
                         attendAll(in[0].data<float>(), in[1].data<float>(), in[2].data<float>(), out[0].data<float>(),
                                   in[0].shape(0) * in[0].shape(1), layout, scale);
                     });
}

mx::array headsLastAttention(const mx::array& q, const mx::array& k, const mx::array& v, int heads, float scale)
{
    const bool covered = q.ndim() == 3 && k.ndim() == 3 && v.ndim() == 3 && q.dtype() == mx::float32 &&
                         k.dtype() == mx::float32 && v.dtype() == mx::float32 && k.shape() == v.shape() &&
                         q.shape(0) == k.shape(0) && q.shape(2) == k.shape(2) && heads > 0 && q.shape(2) % heads == 0 &&
                         q.size() > 0 && k.size() > 0;
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("full attention", "the shapes or types are not float32 (batch, rows, heads · width)");
        }
        const auto split = [heads](const mx::array& x) {
            return mx::transpose(mx::reshape(x, { x.shape(0), x.shape(1), heads, x.shape(2) / heads }), { 0, 2, 1, 3 });
        };
        auto y = fullAttention(split(q), split(k), split(v), scale);
        return mx::reshape(mx::transpose(y, { 0, 2, 1, 3 }), q.shape());
    }
    const auto stream = kernelStream();
    return runKernel("CorvaneHeadsLastAttention", q.shape(), mx::float32,
                     { mx::contiguous(q, false, stream), mx::contiguous(k, false, stream), mx::contiguous(v, false, stream) },
                     [scale, heads](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         const int d = in[0].shape(2) / heads;
                         const Layout layout { heads, in[0].shape(1), in[1].shape(1), d, true };
                         attendAll(in[0].data<float>(), in[1].data<float>(), in[2].data<float>(), out[0].data<float>(),
                                   in[0].shape(0) * heads, layout, scale);
                     });
}

} // namespace corvane::kernels
