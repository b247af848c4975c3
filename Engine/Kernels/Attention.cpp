#include "Engine/Kernels/Attention.h"

#include "Engine/Kernels/CausalAttentionPaths.h"
#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/fast.h>
#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Query rows one task attends for: many, so that laying out each key block pays off (64 was
//! the fastest measured, grouped heads or not), fewer when the threads would not get two tasks each.
int rowsPerTask(int tasksPerRow, int length, int threads)
{
    int rows = 64;
    while (rows > 16 && tasksPerRow * ((length + rows - 1) / rows) < 2 * threads) {
        rows /= 2;
    }
    return rows;
}

struct Strided {
    const float* data;
    std::int64_t batch, head, position;

    const float* row(int b, int h, int t) const { return data + b * batch + h * head + t * position; }
};

//! The rows of a [batch, heads, positions, d] float32 array, in place when each row is dense,
//! else gathered into `copy`.
Strided strided(const mx::array& a, std::vector<float>& copy)
{
    const auto& s = a.strides();
    if (s[3] == 1) {
        return { a.data<float>(), std::int64_t(s[0]), std::int64_t(s[1]), std::int64_t(s[2]) };
    }
    const auto& shape = a.shape();
    copy.resize(a.size());
    const float* from = a.data<float>();
    std::size_t at = 0;
    for (int b = 0; b < shape[0]; ++b) {
        for (int h = 0; h < shape[1]; ++h) {
            for (int t = 0; t < shape[2]; ++t) {
                for (int i = 0; i < shape[3]; ++i) {
                    copy[at++] = from[b * s[0] + h * s[1] + t * s[2] + i * s[3]];
                }
            }
        }
    }
    const std::int64_t row = shape[3];
    return { copy.data(), row * shape[2] * shape[1], row * shape[2], row };
}

void attend(const mx::array& queries, const mx::array& keyArray, const mx::array& valueArray, float scale, bool causal,
            int positions, mx::array& out)
{
    const int batch = queries.shape(0);
    const int length = queries.shape(1);
    const int heads = queries.shape(2);
    const int d = queries.shape(3);
    const int kvHeads = keyArray.shape(1);
    const int group = heads / kvHeads;
    const int offset = positions - length;
    std::vector<float> keyCopy, valueCopy;
    const Strided keys = strided(keyArray, keyCopy);
    const Strided values = strided(valueArray, valueCopy);
    const float* q = queries.data<float>();
    float* o = out.data<float>();
    auto& pool = KernelThreadPool::shared();
    const int rows = rowsPerTask(batch * kvHeads, length, pool.threads());
    const int blocks = (length + rows - 1) / rows;
    const auto path = activePath();
    // One task per key/value head and block of query rows, all the heads of its group together so
    // that each block of keys and values is read once for them. The last rows see the most
    // positions: their tasks go first. Each task's result depends on its inputs alone, not on the
    // threads.
    pool.run(batch * kvHeads * blocks, [&](int task) {
        const int block = blocks - 1 - task % blocks;
        const int kv = (task / blocks) % kvHeads;
        const int b = task / (blocks * kvHeads);
        const int first = block * rows;
        const std::int64_t at = ((std::int64_t(b) * length + first) * heads + std::int64_t(kv) * group) * d;
        const CausalAttentionTile tile { q + at,
                                         std::int64_t(heads) * d,
                                         d,
                                         o + at,
                                         std::int64_t(heads) * d,
                                         d,
                                         std::min(rows, length - first),
                                         group,
                                         d,
                                         keys.row(b, kv, 0),
                                         values.row(b, kv, 0),
                                         keys.position,
                                         values.position,
                                         positions,
                                         offset + first,
                                         causal,
                                         scale };
        switch (path) {
        case KernelPath::avx512:
            return causalAttentionAvx512(tile);
        case KernelPath::avx2:
            return causalAttentionAvx2(tile);
        case KernelPath::scalar:
            return causalAttentionScalar(tile);
        }
    });
}

//! The operand in float32, converted only when it is not.
mx::array readable(const mx::array& a, const mx::Stream& stream)
{
    return a.dtype() == mx::float32 ? a : mx::astype(a, mx::float32, stream);
}

} // namespace

mx::array attention(const mx::array& queries, const mx::array& keys, const mx::array& values, float scale, bool causal,
                    int positions)
{
    if (positions < 0 || keys.ndim() != 4 || values.ndim() != 4 || positions > keys.shape(2) ||
        positions > values.shape(2)) {
        positions = keys.ndim() == 4 ? keys.shape(2) : -1;
    }
    const bool covered = queries.ndim() == 4 && keys.ndim() == 4 && values.shape() == keys.shape() &&
                         queries.shape(0) == keys.shape(0) && queries.shape(3) == keys.shape(3) && keys.shape(1) > 0 &&
                         queries.shape(2) % keys.shape(1) == 0 && positions >= queries.shape(1) &&
                         queries.size() > 0 && isKernelFloat(queries.dtype()) && isKernelFloat(keys.dtype()) &&
                         isKernelFloat(values.dtype());
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("attention", "the shapes are not queries over a key/value cache");
        }
        auto q = mx::transpose(queries, { 0, 2, 1, 3 });
        const auto used = [positions](const mx::array& a) {
            if (a.ndim() != 4 || positions < 0 || positions == a.shape(2)) {
                return a;
            }
            auto end = a.shape();
            end[2] = positions;
            return mx::slice(a, { 0, 0, 0, 0 }, end);
        };
        auto out = mx::fast::scaled_dot_product_attention(q, used(keys), used(values), scale, -1,
                                                          causal ? "causal" : "");
        return mx::transpose(out, { 0, 2, 1, 3 });
    }
    const auto stream = kernelStream();
    // The cache is usually a view of its first positions: it is read in place through its strides.
    auto k = readable(keys, stream);
    auto v = readable(values, stream);
    auto q = readable(queries, stream);
    auto result = runKernel("CorvaneAttention", queries.shape(), mx::float32, { q, k, v },
                            [scale, causal, positions](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                                attend(rowMajor(in[0]), in[1], in[2], scale, causal, positions, out[0]);
                            });
    return queries.dtype() == mx::float32 ? result : mx::astype(result, queries.dtype(), stream);
}

} // namespace corvane::kernels
