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

void attendAll(const mx::array& q, const mx::array& k, const mx::array& v, float scale, mx::array& out)
{
    const int groups = q.shape(0) * q.shape(1), n = q.shape(2), m = k.shape(2), d = q.shape(3);
    const int stride = (m + 15) / 16 * 16;
    const float* qs = q.data<float>();
    const float* ks = k.data<float>();
    const float* vs = v.data<float>();
    float* ys = out.data<float>();
    // every head's keys transposed once, zero past m
    std::vector<float> keysT(std::size_t(groups) * std::size_t(d) * std::size_t(stride), 0.0f);
    auto& pool = KernelThreadPool::shared();
    pool.run(groups, [&](int g) {
        const float* key = ks + std::int64_t(g) * m * d;
        float* t = keysT.data() + std::int64_t(g) * d * stride;
        for (int j = 0; j < m; ++j) {
            for (int i = 0; i < d; ++i) t[std::int64_t(i) * stride + j] = key[std::int64_t(j) * d + i];
        }
    });
    const int blocks = (n + rowsPerTask - 1) / rowsPerTask;
    const auto path = activePath();
    pool.run(groups * blocks, [&](int task) {
        const int g = task / blocks, first = (task % blocks) * rowsPerTask;
        const int count = std::min(rowsPerTask, n - first);
        std::vector<float> scores(std::size_t(4) * std::size_t(stride));
        const float* qg = qs + (std::int64_t(g) * n + first) * d;
        const float* kt = keysT.data() + std::int64_t(g) * d * stride;
        const float* vg = vs + std::int64_t(g) * m * d;
        float* yg = ys + (std::int64_t(g) * n + first) * d;
        switch (path) {
        case KernelPath::avx512:
            return fullAttentionAvx512(qg, d, count, kt, stride, vg, m, d, scale, scores.data(), yg, d);
        case KernelPath::avx2:
            return fullAttentionAvx2(qg, d, count, kt, stride, vg, m, d, scale, scores.data(), yg, d);
        case KernelPath::scalar:
            return fullAttentionScalar(qg, d, count, kt, stride, vg, m, d, scale, scores.data(), yg, d);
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
                         attendAll(in[0], in[1], in[2], scale, out[0]);
                     });
}

} // namespace corvane::kernels
