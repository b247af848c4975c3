/*
 * Checks scaled dot-product attention through three routes: on MLX arrays with the heads split, on
 * arrays with the heads side by side, and on raw floats with keys and values laid out beforehand
 * by layOutKeyValues. The first and last are compared with a float64 softmax over the scores,
 * written out as plain loops. The side-by-side form must equal the split form exactly. Results
 * from different thread counts must also match exactly, so a change in how work is divided may not
 * alter the arithmetic. The remaining tests cover the stored layout itself, conversion to float16,
 * and other input types.
 */
#include "Engine/Kernels/FullAttention.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cmath>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

using corvane::test::host;

using FullAttention = corvane::test::SeededKernelTest<31>;

} // namespace

TEST_F(FullAttention, MatchesAFloat64ReferenceOverRaggedShapesOnEveryPath)
{
    // n counts queries, m key positions and d the width of one head. 45, 130 and 33 positions and
    // a width of 17 all leave a remainder in groups of 8 or 16, and the case of ones has no full
    // group at all.
    struct Case {
        int heads, n, m, d;
    } cases[] = { { 1, 1, 1, 1 }, { 2, 37, 45, 17 }, { 3, 5, 130, 64 }, { 2, 70, 33, 64 } };
    for (auto path : { KernelPath::scalar, KernelPath::avx2, KernelPath::avx512 }) {
        if (path > bestPath()) continue;
        forcePath(path);
        for (const auto& c : cases) {
            auto q = mx::random::normal({ 1, c.heads, c.n, c.d }) * 2.0f;
            auto k = mx::random::normal({ 1, c.heads, c.m, c.d });
            auto v = mx::random::normal({ 1, c.heads, c.m, c.d });
            const float scale = 1.0f / std::sqrt(float(c.d));
            // a transposed view as input, the way heads are split off
            auto kView = mx::swapaxes(mx::swapaxes(k, 2, 3), 2, 3);
            std::vector<float> byThreads[2];
            for (int t = 0; t < 2; ++t) {
                setKernelThreads(t == 0 ? 1 : 4);
                // host turns the result into plain floats inside the loop, so the work is done
                // under the thread count just set.
                byThreads[t] = host(fullAttention(q, kView, v, scale));
            }
            const std::string label = std::string(kernelPathName(path)) + " " + std::to_string(c.n) + "x" +
                                      std::to_string(c.m) + "x" + std::to_string(c.d);
            // The reference loops below read just the one-thread result; this exact match extends
            // their verdict to four threads.
            EXPECT_EQ(byThreads[0], byThreads[1]) << label;
            // The reference reads k where the kernel got kView: swapping the same two axes twice
            // changes no value.
            const auto qs = host(q), ks = host(k), vs = host(v);
            for (int h = 0; h < c.heads; ++h) {
                for (int r = 0; r < c.n; ++r) {
                    std::vector<double> p(static_cast<std::size_t>(c.m));
                    // Subtracting the largest score makes the largest weight exp(0) = 1, so the
                    // sum is at least 1 and neither overflows nor reaches zero.
                    double top = -INFINITY, sum = 0;
                    for (int j = 0; j < c.m; ++j) {
                        double s = 0;
                        for (int i = 0; i < c.d; ++i)
                            s += double(qs[std::size_t(((h * c.n) + r) * c.d + i)]) * ks[std::size_t(((h * c.m) + j) * c.d + i)];
                        p[std::size_t(j)] = s * scale;
                        top = std::max(top, p[std::size_t(j)]);
                    }
                    // One pass replaces each score by its unnormalised weight and adds it up; the
                    // division by sum waits until the values are mixed.
                    for (auto& x : p) sum += (x = std::exp(x - top));
                    for (int i = 0; i < c.d; ++i) {
                        double o = 0;
                        for (int j = 0; j < c.m; ++j) o += p[std::size_t(j)] / sum * vs[std::size_t(((h * c.m) + j) * c.d + i)];
                        // Head h, row r starts at (h · n + r) · d. With n = 37 and d = 17, head 1,
                        // row 2 starts at 39 · 17 = 663.
                        ASSERT_NEAR(byThreads[0][std::size_t(((h * c.n) + r) * c.d + i)], o, 2e-5) << label;
                    }
                }
            }
        }
    }
}

TEST_F(FullAttention, OtherTypesGoToMlxOperations)
{
    auto q = mx::astype(mx::random::normal({ 1, 2, 3, 8 }), mx::bfloat16);
    // One array serves as queries, keys and values, so the output has its shape. Only type and
    // shape are checked here, not the numbers.
    auto y = fullAttention(q, q, q, 0.5f);
    EXPECT_EQ(y.dtype(), mx::bfloat16);
    EXPECT_EQ(y.shape(), q.shape());
}

TEST_F(FullAttention, LaidOutRowsMatchAFloat64ReferenceAcrossPositionBlocks)
{
    // positions within one block, on a block's edge, and over several blocks with a ragged end;
    // scores far apart between blocks so that a wrong merge of the blocks shows. Stored in
    // halves, the reference takes the keys and values as MLX rounds them to float16: what is
    // left to differ is the kernel's arithmetic.
    struct Case {
        // Measured against 192 positions, 1500 is 7 · 192 + 156 and 401 is 2 · 192 + 17, so both
        // end in a partial stretch.
        int heads, rows, m, d;
    } cases[] = { { 1, 1, 1, 16 }, { 2, 3, 192, 17 }, { 3, 1, 1500, 64 }, { 2, 2, 401, 64 } };
    // Going to float16 and back gives the reference the same rounding loss that the stored halves
    // have.
    const auto rounded = [](const std::vector<float>& x) {
        return host(mx::astype(mx::astype(mx::array(x.data(), { int(x.size()) }), mx::float16), mx::float32));
    };
    for (auto storage : { KeyValueStorage::float32, KeyValueStorage::float16 }) {
        const bool halves = storage == KeyValueStorage::float16;
        for (auto path : { KernelPath::scalar, KernelPath::avx2, KernelPath::avx512 }) {
            if (path > bestPath()) continue;
            forcePath(path);
            for (const auto& c : cases) {
                const int width = c.heads * c.d;
                // Queries keep the heads side by side in each row, while keys and values are
                // head-major. The index formulas in the reference below differ for that reason.
                const auto qs = host(mx::random::normal({ c.rows, width }) * 2.0f);
                auto ks = host(mx::random::normal({ c.heads, c.m, c.d }));
                auto vs = host(mx::random::normal({ c.heads, c.m, c.d }));
                for (int h = 0; h < c.heads; ++h) {
                    // Position 250 gets keys six times larger, so its scores typically lie far
                    // from those of the first 192 positions. This must happen before the layout is
                    // built, so that kernel and reference see the same keys.
                    for (int i = 0; i < c.d && c.m > 300; ++i) ks[std::size_t((h * c.m + 250) * c.d + i)] *= 6.0f;
                }
                // The layout takes the unrounded floats and does its own conversion; ks and vs are
                // rounded afterwards, for the reference alone.
                const auto kv = layOutKeyValues(ks.data(), vs.data(), c.heads, c.m, c.d, storage);
                if (halves) {
                    ks = rounded(ks);
                    vs = rounded(vs);
                }
                const float scale = 1.0f / std::sqrt(float(c.d));
                std::vector<float> byThreads[2];
                for (int t = 0; t < 2; ++t) {
                    setKernelThreads(t == 0 ? 1 : 4);
                    // The buffer starts as NaN, so an element that attendLaidOut fails to write
                    // cannot pass: NaN is not equal even to itself, and it also fails the
                    // tolerance check.
                    byThreads[t].assign(std::size_t(c.rows * width), NAN);
                    attendLaidOut(qs.data(), c.rows, kv, scale, byThreads[t].data());
                }
                const std::string label = std::string(kernelPathName(path)) + (halves ? " halves " : " floats ") +
                                          std::to_string(c.rows) + "x" + std::to_string(c.m) + "x" + std::to_string(c.d);
                EXPECT_EQ(byThreads[0], byThreads[1]) << label;
                for (int r = 0; r < c.rows; ++r) {
                    for (int h = 0; h < c.heads; ++h) {
                        std::vector<double> p(static_cast<std::size_t>(c.m));
                        double top = -INFINITY, sum = 0;
                        for (int j = 0; j < c.m; ++j) {
                            double s = 0;
                            for (int i = 0; i < c.d; ++i)
                                s += double(qs[std::size_t(r * width + h * c.d + i)]) * ks[std::size_t((h * c.m + j) * c.d + i)];
                            p[std::size_t(j)] = s * scale;
                            top = std::max(top, p[std::size_t(j)]);
                        }
                        for (auto& x : p) sum += (x = std::exp(x - top));
                        for (int i = 0; i < c.d; ++i) {
                            double o = 0;
                            for (int j = 0; j < c.m; ++j) o += p[std::size_t(j)] / sum * vs[std::size_t((h * c.m + j) * c.d + i)];
                            ASSERT_NEAR(byThreads[0][std::size_t(r * width + h * c.d + i)], o, 2e-5) << label;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(FullAttention, KeysAndValuesWithTheHeadsSideBySideLayOutAsHeadMajorOnes)
{
    // (positions, heads · width) as a product gives them against the same split head-major
    const int heads = 3, m = 37, d = 20;
    const auto side = mx::random::normal({ m, heads * d });
    // The values are half the keys, so swapping the two would show up in the comparison.
    const auto keys = host(side), values = host(side * 0.5f);
    // Regroups by head: position 2, head 1, element 5 moves from 2 · 60 + 25 = 145 to (1 · 37 + 2)
    // · 20 + 5 = 785.
    const auto major = [&](const mx::array& x) { return host(mx::transpose(mx::reshape(x, { m, heads, d }), { 1, 0, 2 })); };
    for (auto storage : { KeyValueStorage::float32, KeyValueStorage::float16 }) {
        for (int threads : { 1, 3 }) {
            setKernelThreads(threads);
            const auto a = layOutKeyValues(keys.data(), values.data(), heads, m, d, storage, true);
            // The vectors returned by major live only until the end of this statement, so
            // layOutKeyValues has to be done reading them when it returns.
            const auto b = layOutKeyValues(major(side).data(), major(side * 0.5f).data(), heads, m, d, storage);
            EXPECT_EQ(a.keysT, b.keysT);
            EXPECT_EQ(a.values, b.values);
            EXPECT_EQ(a.halfKeysT, b.halfKeysT);
            EXPECT_EQ(a.halfValues, b.halfValues);
            // Two empty buffers also compare equal, so this makes sure that the values in the
            // chosen storage were really filled.
            EXPECT_FALSE(storage == KeyValueStorage::float16 ? a.halfValues.empty() : a.values.empty());
        }
    }
}

TEST_F(FullAttention, HalvesKeepTheirRangeWhenLaidOut)
{
    // the largest half, a value past it, a subnormal, a tie between two halves, a signed zero
    // and the smallest values: each must come back as MLX's conversion to float16 gives it;
    // NaN as a NaN (its payload bits are the converter's own)
    const std::vector<float> special { 65504.0f, 70000.0f, -1e-6f, 1.0f + 1.0f / 2048.0f, NAN, -0.0f, 3e-8f, 2.98e-8f };
    const int m = int(special.size());
    // With one head of width 1, transposing the keys changes nothing, so index j finds the same
    // input in both buffers.
    const auto kv = layOutKeyValues(special.data(), special.data(), 1, m, 1, KeyValueStorage::float16);
    const auto expected = mx::astype(mx::array(special.data(), { m }), mx::float16);
    mx::eval(expected);
    // Comparing raw bits tells -0 from +0, which a float comparison would treat as equal.
    const auto* bits = reinterpret_cast<const std::uint16_t*>(expected.data<mx::float16_t>());
    // A half is NaN when its five exponent bits are all set and its fraction is not zero. 0x7E00
    // qualifies; 0x7C00 is infinity and does not.
    const auto isNan = [](std::uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0; };
    for (int j = 0; j < m; ++j) {
        if (std::isnan(special[std::size_t(j)])) {
            EXPECT_TRUE(isNan(kv.halfValues[std::size_t(j)]) && isNan(kv.halfKeysT[std::size_t(j)]));
            continue;
        }
        EXPECT_EQ(kv.halfValues[std::size_t(j)], bits[j]) << "value " << special[std::size_t(j)];
        EXPECT_EQ(kv.halfKeysT[std::size_t(j)], bits[j]) << "key " << special[std::size_t(j)];
    }
}

TEST_F(FullAttention, HeadsSideBySideGiveTheSplitHeadsResultExactly)
{
    struct Case {
        int batch, heads, n, m, d;
    } cases[] = { { 1, 6, 37, 45, 64 }, { 2, 3, 5, 130, 17 } };
    for (const auto& c : cases) {
        auto q = mx::random::normal({ c.batch, c.n, c.heads * c.d }) * 2.0f;
        auto k = mx::random::normal({ c.batch, c.m, c.heads * c.d });
        auto v = mx::random::normal({ c.batch, c.m, c.heads * c.d });
        const auto split = [&](const mx::array& x) {
            // The length comes from x itself because queries have n rows and keys and values m.
            // The result is (batch, heads, length, d).
            return mx::transpose(mx::reshape(x, { c.batch, x.shape(1), c.heads, c.d }), { 0, 2, 1, 3 });
        };
        const float scale = 1.0f / std::sqrt(float(c.d));
        // The second transpose puts the heads back beside each other before the reshape; reshaping
        // directly would mix heads with positions.
        const auto expected = host(mx::reshape(mx::transpose(fullAttention(split(q), split(k), split(v), scale), { 0, 2, 1, 3 }),
                                               q.shape()));
        for (int threads : { 1, 4 }) {
            setKernelThreads(threads);
            auto y = headsLastAttention(q, k, v, c.heads, scale);
            EXPECT_EQ(y.shape(), q.shape());
            // No tolerance is allowed: both entry points must do the same arithmetic, with one
            // thread or four.
            EXPECT_EQ(host(y), expected) << c.heads << " heads, " << threads << " threads";
        }
    }
}
