#include "Engine/Kernels/FullAttention.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/FullAttentionPaths.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

constexpr int rowsPerTask = 32;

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
