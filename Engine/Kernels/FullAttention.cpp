/*
 * Computes unmasked softmax attention on the CPU, spreading the work over a shared thread pool and
 * handing the arithmetic to a kernel chosen by the processor's path. There are two routes. The
 * array functions check shapes and types, then either fall back to MLX operations or transpose the
 * keys and attend in blocks of query rows. The other route lays keys and values out once,
 * optionally as halves, and then serves many calls that split the positions into blocks and merge
 * the partial softmaxes. Both rely on keys padded to a multiple of 16 positions, since the kernels
 * read whole vectors.
 */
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
#include <cstring>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

// A multiple of 4, so only a head's last task can have rows left over from the kernels' groups of
// four.
constexpr int rowsPerTask = 32;

//! Positions per task of attendLaidOut: a multiple of 16 (the keys' vector reads), small enough
//! that a window of 1500 positions gives every thread several tasks.
constexpr int positionsPerBlock = 192;

//! Tasks per head that layOutKeyValues splits its copy into.
constexpr int layoutPartsPerHead = 8;

//! A float rounded to the nearest IEEE half (ties to even) as raw bits: overflow gives
//! infinity, NaN stays NaN, the smallest values become subnormals or zero.
std::uint16_t floatToHalfBits(float f)
{
    std::uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    // Moves the sign from bit 31 to bit 15, where a half keeps it; the cases below then work on
    // the magnitude alone.
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const std::uint32_t magnitude = x & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u) { // infinity or NaN
        return std::uint16_t(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0u));
    }
    // 65520 lies midway between 65504, the largest finite half, and 65536. The tie goes to even,
    // which is infinity here, hence >= rather than >.
    if (magnitude >= 0x477FF000u) { // rounds to at least 65520: infinity
        return std::uint16_t(sign | 0x7C00u);
    }
    if (magnitude < 0x38800000u) { // below the smallest normal half: a subnormal, rounded once
        if (magnitude < 0x33000000u) {
            return std::uint16_t(sign); // below half the smallest subnormal: zero
        }
        const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        // The result counts units of 2^-24. For 1.5 · 2^-24 the biased exponent is 103, so shift =
        // 23, kept = 1 and rest equals halfway; kept is odd, so it rounds up to 2. Rounding up
        // from 1023 gives 0x400, which is already the encoding of the smallest normal half.
        const int shift = 126 - int(magnitude >> 23); // 14 ... 24
        const std::uint32_t kept = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        const std::uint32_t rounded = kept + (rest > halfway || (rest == halfway && (kept & 1u)) ? 1u : 0u);
        return std::uint16_t(sign | rounded);
    }
    // normal: rebias the exponent, round the 13 dropped bits to nearest even (a carry into the
    // exponent is the right result, up to infinity)
    const std::uint32_t rebased = magnitude - (112u << 23);
    // The added 0xFFF carries into bit 13 only when the dropped bits exceed 0x1000; at exactly
    // 0x1000 the extra 1, present when the kept low bit is odd, decides the tie. For 1.0, rebased
    // is 0x07800000 and the result 0x3C00.
    const std::uint32_t rounded = rebased + 0xFFFu + ((rebased >> 13) & 1u);
    return std::uint16_t(sign | (rounded >> 13));
}

//! Where the rows of one head of one batch entry live in q, k, v and the result: either the
//! heads apart, (batch, heads, rows, d), or side by side, (batch, rows, heads · d).
struct Layout {
    int heads, n, m, d;
    bool headsLast;
    // Offset in floats of a head's first row; g numbers the heads through the whole batch. With 8
    // heads, d = 64, rows = 100 and g = 10, b = 1 and h = 2: side by side that is 51200 + 128 =
    // 51328, with the heads apart 10 · 100 · 64 = 64000.
    std::int64_t base(int g, int rows) const
    {
        const int b = g / heads, h = g % heads;
        return headsLast ? std::int64_t(b) * rows * heads * d + std::int64_t(h) * d : std::int64_t(g) * rows * d;
    }
    int rowStride() const { return headsLast ? heads * d : d; }
};

// Runs in two passes over the pool: the first lays out each head's keys (and values if needed),
// the second attends. The second reads what the first wrote, so run must not return before its
// tasks are done. Here groups is batch size times heads, and each task writes its own part of the
// buffers or of ys.
void attendAll(const float* qs, const float* ks, const float* vs, float* ys, int groups, const Layout& l, float scale)
{
    const int n = l.n, m = l.m, d = l.d, row = l.rowStride();
    // Rounds up to whole vectors of 16: m = 1500 gives 1504. The kernels load past m up to this
    // bound, so the padding has to exist in every transposed row.
    const int stride = (m + 15) / 16 * 16;
    // every head's keys transposed once, zero past m, and its values as m rows of d floats
    std::vector<float> keysT(std::size_t(groups) * std::size_t(d) * std::size_t(stride), 0.0f);
    // The kernels expect a head's values as m adjacent rows of d floats. Heads apart already have
    // that form and are read in place; only side-by-side heads are copied.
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
    // For n = 70 there are 3 blocks per head, of 32, 32 and 6 rows. Task 5 is then head 1 from row
    // 64, with count = 6.
    const int blocks = (n + rowsPerTask - 1) / rowsPerTask;
    const auto path = activePath();
    pool.run(groups * blocks, [&](int task) {
        const int g = task / blocks, first = (task % blocks) * rowsPerTask;
        const int count = std::min(rowsPerTask, n - first);
        // Scratch for four query rows, the most a kernel scores at once, and owned by the task so
        // that threads do not share it.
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

// Copies the input into the padded, transposed form attendLaidOut reads, so the result does not
// refer to keys or values afterwards. Only the pair of vectors matching `storage` is filled.
LaidOutKeyValues layOutKeyValues(const float* keys, const float* values, int heads, int positions, int headWidth,
                                 KeyValueStorage storage, bool headsLast)
{
    LaidOutKeyValues kv;
    kv.heads = heads;
    kv.positions = positions;
    kv.headWidth = headWidth;
    kv.stride = (positions + 15) / 16 * 16;
    kv.storage = storage;
    const int d = headWidth, stride = kv.stride;
    const auto keysSize = std::size_t(heads) * std::size_t(d) * std::size_t(stride);
    const auto valuesSize = std::size_t(heads) * std::size_t(positions) * std::size_t(d);
    const bool halves = storage == KeyValueStorage::float16;
    if (halves) {
        // The zeros matter past `positions`: the copy below stops there, while the kernels load up
        // to the stride. The values need no such padding.
        kv.halfKeysT.assign(keysSize, 0);
        kv.halfValues.resize(valuesSize);
    } else {
        kv.keysT.assign(keysSize, 0.0f);
        kv.values.resize(valuesSize);
    }
    // element (head h, position j, i) of the input
    const std::int64_t positionStride = headsLast ? std::int64_t(heads) * d : d;
    // With 8 heads, d = 64 and 1500 positions, head 2 at position 3 starts at 3 · 512 + 128 = 1664
    // when side by side, and at 2 · 96000 + 192 = 192192 when head-major.
    const std::int64_t headStride = headsLast ? d : std::int64_t(positions) * d;
    // each head in parts: a share of its keys' rows (head width) and of its values' positions
    const int parts = std::max(1, std::min(layoutPartsPerHead, std::min(d, positions)));
    KernelThreadPool::shared().run(heads * parts, [&](int task) {
        const int h = task / parts, part = task % parts;
        const float* key = keys + std::int64_t(h) * headStride;
        const auto at = std::int64_t(h) * d * stride;
        // Each part ends where the next begins, so rows are neither skipped nor written twice: d =
        // 20 in 8 parts gives 0 to 2, 2 to 5, 5 to 7 and so on.
        for (int i = part * d / parts; i < (part + 1) * d / parts; ++i) {
            for (int j = 0; j < positions; ++j) {
                const float x = key[std::int64_t(j) * positionStride + i];
                if (halves) {
                    kv.halfKeysT[std::size_t(at + std::int64_t(i) * stride + j)] = floatToHalfBits(x);
                } else {
                    kv.keysT[std::size_t(at + std::int64_t(i) * stride + j)] = x;
                }
            }
        }
        const float* value = values + std::int64_t(h) * headStride;
        const auto to = std::int64_t(h) * positions * d;
        for (int j = int(std::int64_t(part) * positions / parts); j < int(std::int64_t(part + 1) * positions / parts); ++j) {
            for (int i = 0; i < d; ++i) {
                const float x = value[std::int64_t(j) * positionStride + i];
                if (halves) {
                    kv.halfValues[std::size_t(to + std::int64_t(j) * d + i)] = floatToHalfBits(x);
                } else {
                    kv.values[std::size_t(to + std::int64_t(j) * d + i)] = x;
                }
            }
        }
    });
    return kv;
}

// Each task runs a softmax over one block of positions and returns its weighted values with L, the
// log of its sum of exponentials. Weighting the blocks by e^L and dividing by the sum of those
// weights gives the softmax over all positions.
void attendLaidOut(const float* q, int rows, const LaidOutKeyValues& kv, float scale, float* out)
{
    const int heads = kv.heads, d = kv.headWidth, m = kv.positions, width = heads * d;
    // Without positions there would be no block to take a sum from, so the result is set to zeros.
    if (rows <= 0 || m <= 0) {
        std::fill(out, out + std::int64_t(rows) * width, 0.0f);
        return;
    }
    // 1500 positions make 8 blocks, the last one holding 156.
    const int blocks = (m + positionsPerBlock - 1) / positionsPerBlock;
    // per row, head and block: the block's weighted values and its log-sum-exp
    std::vector<float> parts(std::size_t(rows) * std::size_t(heads) * std::size_t(blocks) * std::size_t(d));
    std::vector<float> sums(std::size_t(rows) * std::size_t(heads) * std::size_t(blocks));
    const auto path = activePath();
    // AVX2's halves need F16C as well
    const auto halfPath = path == KernelPath::avx2 && !__builtin_cpu_supports("f16c") ? KernelPath::scalar : path;
    const auto floatPart = path == KernelPath::avx512 ? fullAttentionPartAvx512
                           : path == KernelPath::avx2 ? fullAttentionPartAvx2
                                                      : fullAttentionPartScalar;
    const auto halfPart = halfPath == KernelPath::avx512 ? fullAttentionPartHalfAvx512
                          : halfPath == KernelPath::avx2 ? fullAttentionPartHalfAvx2
                                                         : fullAttentionPartHalfScalar;
    KernelThreadPool::shared().run(heads * blocks, [&](int task) {
        const int h = task / blocks, b = task % blocks;
        const int first = b * positionsPerBlock, count = std::min(positionsPerBlock, m - first);
        // One query row is scored at a time, and a block's count rounded up to 16 never exceeds
        // 192, so this is enough scratch for the whole-vector stores.
        alignas(64) float scores[positionsPerBlock];
        // Only the start column moves; the stride stays that of the whole head. The last of 1500
        // positions' blocks starts at 1344 and may load 160 columns, ending exactly at the stride
        // of 1504.
        const auto keysAt = std::int64_t(h) * d * kv.stride + first;
        const auto valuesAt = (std::int64_t(h) * m + first) * d;
        for (int r = 0; r < rows; ++r) {
            const float* qr = q + std::int64_t(r) * width + std::int64_t(h) * d;
            // Slots run by row, then head, then block: with 8 heads and 8 blocks, row 1, head 2,
            // block 3 is (8 + 2) · 8 + 3 = 83. No two tasks share a slot, so no locking is needed.
            const auto at = (std::size_t(r) * std::size_t(heads) + std::size_t(h)) * std::size_t(blocks) + std::size_t(b);
            float* o = parts.data() + at * std::size_t(d);
            if (kv.storage == KeyValueStorage::float16) {
                sums[at] = halfPart(qr, kv.halfKeysT.data() + keysAt, kv.stride, kv.halfValues.data() + valuesAt, count,
                                    d, scale, scores, o);
            } else {
                sums[at] = floatPart(qr, kv.keysT.data() + keysAt, kv.stride, kv.values.data() + valuesAt, count, d,
                                     scale, scores, o);
            }
        }
    });
    // Merges on the calling thread in block order, so the rounding does not depend on which task
    // finished first.
    for (int r = 0; r < rows; ++r) {
        for (int h = 0; h < heads; ++h) {
            const auto base = (std::size_t(r) * std::size_t(heads) + std::size_t(h)) * std::size_t(blocks);
            float top = sums[base];
            for (int b = 1; b < blocks; ++b) top = std::max(top, sums[base + std::size_t(b)]);
            float total = 0.0f;
            float* o = out + std::int64_t(r) * width + std::int64_t(h) * d;
            std::fill(o, o + d, 0.0f);
            for (int b = 0; b < blocks; ++b) {
                // Subtracting the largest sum keeps exp from overflowing. Sums of 2 and 0 give
                // weights 1 and about 0.135, and a total of 1.135; for finite sums the total is at
                // least 1, so the division below is sound.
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
    // The number of query rows may differ from the number of keys, but batch, heads and width must
    // agree. Empty arrays also count as not covered.
    const bool covered = q.ndim() == 4 && k.ndim() == 4 && v.ndim() == 4 && q.dtype() == mx::float32 &&
                         k.dtype() == mx::float32 && v.dtype() == mx::float32 && k.shape() == v.shape() &&
                         q.shape(0) == k.shape(0) && q.shape(1) == k.shape(1) && q.shape(3) == k.shape(3) &&
                         q.size() > 0 && k.size() > 0;
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("full attention", "the shapes or types are not float32 (batch, heads, rows, width)");
        }
        // The scale takes q's type so that it does not promote the scores to another one; the
        // final `true` asks MLX for its precise softmax.
        auto scores = mx::matmul(mx::multiply(q, mx::array(scale, q.dtype())), mx::swapaxes(k, 2, 3));
        return mx::matmul(mx::softmax(scores, std::vector<int> { -1 }, true), v);
    }
    const auto stream = kernelStream();
    // attendAll computes offsets from the shapes alone, so the inputs must be row-major without
    // gaps; contiguous with `false` ensures that by ruling out column-major results.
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
    // heads > 0 is tested before the remainder, which would otherwise divide by zero.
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
        // Goes through fullAttention with the heads split off, which makes its own choice between
        // the kernel and MLX; the transpose and reshape then restore the side-by-side form.
        auto y = fullAttention(split(q), split(k), split(v), scale);
        return mx::reshape(mx::transpose(y, { 0, 2, 1, 3 }), q.shape());
    }
    const auto stream = kernelStream();
    return runKernel("CorvaneHeadsLastAttention", q.shape(), mx::float32,
                     { mx::contiguous(q, false, stream), mx::contiguous(k, false, stream), mx::contiguous(v, false, stream) },
                     [scale, heads](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         const int d = in[0].shape(2) / heads;
                         // Rows are on axis 1 here, and `true` makes attendAll step heads · d
                         // floats from one row of a head to the next, writing the result side by
                         // side as well.
                         const Layout layout { heads, in[0].shape(1), in[1].shape(1), d, true };
                         attendAll(in[0].data<float>(), in[1].data<float>(), in[2].data<float>(), out[0].data<float>(),
                                   in[0].shape(0) * heads, layout, scale);
                     });
}

} // namespace corvane::kernels
