/*
 * Rotates head vectors by angles that grow with the token's position. ropeFrequencies gives one
 * frequency per pair, ropeAngles turns a position into cosines and sines, and rotateHalves applies
 * them to one vector. The two public operations, rope and rotatedQueryKeyValue, check shapes and
 * types, then either run a kernel or fall back to MLX operations. In both kernels a task is one
 * token: its angles are computed once and serve all its heads, and its rows are written by no
 * other task, so the outputs need no lock.
 */
#include "Engine/Kernels/Rope.h"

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

std::vector<float> ropeFrequencies(float base, int half)
{
    std::vector<float> frequency(static_cast<std::size_t>(half));
    for (int i = 0; i < half; ++i) {
        // base^(-i/half) through the logarithm: base 10000 and half 4 give 1, 0.1, 0.01 and 0.001.
        frequency[std::size_t(i)] = std::exp(-float(i) * (std::log(base) / float(half)));
    }
    return frequency;
}

void ropeAngles(const float* frequency, int half, int position, float* cosine, float* sine)
{
    for (int i = 0; i < half; ++i) {
        // Position 0 gives angle 0, cosine 1 and sine 0, so that token passes through unchanged.
        const float angle = float(position) * frequency[i];
        cosine[i] = std::cos(angle);
        sine[i] = std::sin(angle);
    }
}

void rotateHalves(float* row, const float* cosine, const float* sine, int half)
{
    for (int i = 0; i < half; ++i) {
        // Both elements are copied before either is written, because the second result still needs
        // the old first one. The pair (1, 0) with cosine 0 and sine 1 becomes (0, 1).
        const float a = row[i];
        const float b = row[i + half];
        row[i] = a * cosine[i] - b * sine[i];
        row[i + half] = a * sine[i] + b * cosine[i];
    }
}

namespace {

std::vector<float> frequencies(float base, int half) { return ropeFrequencies(base, half); }

//! The cosines and sines of one position's angles.
struct Angles {
    // Their common size is the half passed to rotateHalves, so a row given to rotate must hold
    // twice as many floats.
    std::vector<float> cosine, sine;

    Angles(const std::vector<float>& frequency, float position)
        : cosine(frequency.size()), sine(frequency.size())
    {
        ropeAngles(frequency.data(), int(frequency.size()), int(position), cosine.data(), sine.data());
    }

    //! Rotates one head's vector of 2 · half floats in place.
    void rotate(float* row) const { rotateHalves(row, cosine.data(), sine.data(), int(cosine.size())); }
};

void rotate(const mx::array& x, float base, int offset, mx::array& out)
{
    const int length = x.shape(1);
    const int heads = x.shape(2);
    const int d = x.shape(3);
    const auto frequency = frequencies(base, d / 2);
    // Tokens are numbered through the whole batch, and token % length starts the positions again
    // for each sequence. With length 5 and offset 10, token 7 is the third of the second sequence
    // and gets position 12.
    const int tokens = x.shape(0) * length;
    KernelThreadPool::shared().run(tokens, [&](int token) {
        const Angles angles(frequency, float(offset + token % length));
        std::vector<float> row(static_cast<std::size_t>(d));
        for (int h = 0; h < heads; ++h) {
            // Widened to 64 bits before the multiplications, so that a large array does not
            // overflow int.
            const std::int64_t at = (std::int64_t(token) * heads + h) * d;
            readFloats(x, at, d, row.data());
            angles.rotate(row.data());
            writeFloats(row.data(), d, out, at);
        }
    });
}

//! in: the queries, keys and values, row-major; out: the rotated queries (token-major), the
//! rotated keys and the values (head-major).
void rotateQueryKeyValue(const std::vector<mx::array>& in, std::vector<mx::array>& out, int length, float base,
                         int offset)
{
    const auto& q = in[0];
    const auto& k = in[1];
    const auto& v = in[2];
    // The sizes come from the outputs because the inputs may still have their heads merged into
    // one axis. Merged or split, the row-major order of the elements is the same, so the offsets
    // below hold for both.
    const int d = out[0].shape(3);
    const int heads = out[0].shape(2);
    const int kvHeads = out[1].shape(1);
    const auto frequency = frequencies(base, d / 2);
    KernelThreadPool::shared().run(out[0].shape(0) * length, [&](int token) {
        // The sequence and the place within it are needed apart, since the keys and values put the
        // head axis between them.
        const int b = token / length;
        const int l = token % length;
        const Angles angles(frequency, float(offset + l));
        std::vector<float> row(static_cast<std::size_t>(d));
        for (int h = 0; h < heads; ++h) {
            const std::int64_t at = (std::int64_t(token) * heads + h) * d;
            readFloats(q, at, d, row.data());
            angles.rotate(row.data());
            writeFloats(row.data(), d, out[0], at);
        }
        // Keys and values have their own head count, which may differ from that of the queries.
        for (int h = 0; h < kvHeads; ++h) {
            const std::int64_t from = (std::int64_t(token) * kvHeads + h) * d;
            // Moves the row from token-major to head-major order. With kvHeads 2, length 5, token
            // 7 and h 1, it is read from row 7 · 2 + 1 = 15 and written to row (1 · 2 + 1) · 5 + 2
            // = 17.
            const std::int64_t to = ((std::int64_t(b) * kvHeads + h) * length + l) * d;
            readFloats(k, from, d, row.data());
            angles.rotate(row.data());
            writeFloats(row.data(), d, out[1], to);
            // The buffer is free again once the key is written; the value is moved without a
            // rotation.
            readFloats(v, from, d, row.data());
            writeFloats(row.data(), d, out[2], to);
        }
    });
}

} // namespace

mx::array rope(const mx::array& x, float base, int offset)
{
    // The last axis must be even, because element i pairs with element i + d / 2.
    const bool covered = x.ndim() == 4 && x.shape(3) % 2 == 0 && x.size() > 0 && isKernelFloat(x.dtype());
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("rope", "the input is not [batch, length, heads, headDim]");
        }
        // MLX's rope takes the positions from the second-to-last axis, so length and heads change
        // places first. The same permutation undoes itself afterwards.
        auto t = mx::transpose(x, { 0, 2, 1, 3 });
        return mx::transpose(mx::fast::rope(t, x.shape(-1), false, base, 1.0f, offset), { 0, 2, 1, 3 });
    }
    return runKernel("CorvaneRope", x.shape(), x.dtype(), { x },
                     [base, offset](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         // The offsets in rotate count elements in row-major order, whatever
                         // strides the input arrives with.
                         rotate(rowMajor(in[0]), base, offset, out[0]);
                     });
}

QueryKeyValue rotatedQueryKeyValue(const mx::array& queries, const mx::array& keys, const mx::array& values,
                                   int heads, int kvHeads, int headDim, float base, int offset)
{
    // Missing axes count as 0, which makes tokens 0 and sends the call down the fallback path
    // instead of reading an axis that is not there.
    const int batch = queries.ndim() > 0 ? queries.shape(0) : 0;
    const int length = queries.ndim() > 1 ? queries.shape(1) : 0;
    const std::size_t tokens = std::size_t(batch) * std::size_t(std::max(length, 0));
    // Compares the element count rather than the last axes, so both layouts pass: for batch 1,
    // length 5 and 8 heads of 64, [1, 5, 512] and [1, 5, 8, 64] both hold 2560 elements.
    const auto rowsOf = [&](const mx::array& a, int count) {
        return a.ndim() >= 2 && a.shape(0) == batch && a.shape(1) == length &&
               a.size() == tokens * std::size_t(count) * std::size_t(headDim);
    };
    // One type is required throughout because all three outputs are created with that of the
    // queries.
    const bool covered = headDim > 0 && headDim % 2 == 0 && tokens > 0 && rowsOf(queries, heads) &&
                         rowsOf(keys, kvHeads) && rowsOf(values, kvHeads) && isKernelFloat(queries.dtype()) &&
                         keys.dtype() == queries.dtype() && values.dtype() == queries.dtype();
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("rotated queries, keys and values", "the shapes or types do not match");
        }
        const auto split = [&](const mx::array& a, int count) {
            return mx::reshape(a, { a.shape(0), a.shape(1), count, headDim });
        };
        // rope makes its own check on the split arrays, so when only the types differ from each
        // other the rotations can still run as kernels.
        return { rope(split(queries, heads), base, offset),
                 mx::transpose(rope(split(keys, kvHeads), base, offset), { 0, 2, 1, 3 }),
                 mx::transpose(split(values, kvHeads), { 0, 2, 1, 3 }) };
    }
    // The order of these shapes is a contract: rotateQueryKeyValue takes d and heads from the
    // first and kvHeads from the second.
    auto out = runKernelOutputs("CorvaneRotatedQueryKeyValue",
                                { { batch, length, heads, headDim },
                                  { batch, kvHeads, length, headDim },
                                  { batch, kvHeads, length, headDim } },
                                queries.dtype(), { queries, keys, values },
                                [length, base, offset](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                                    rotateQueryKeyValue({ rowMajor(in[0]), rowMajor(in[1]), rowMajor(in[2]) }, out,
                                                        length, base, offset);
                                });
    return { out[0], out[1], out[2] };
}

} // namespace corvane::kernels
