#include "Engine/Kernels/Attention.h"
#include "Engine/Kernels/DenseLinear.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/QuantizedMatmul.h"
#include "Engine/Kernels/RmsNorm.h"
#include "Engine/Kernels/Rope.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

//! The largest absolute difference between two arrays, as floats.
float largestDifference(const mx::array& a, const mx::array& b)
{
    return mx::max(mx::abs(mx::astype(a, mx::float32) - mx::astype(b, mx::float32))).item<float>();
}

class FusedOps : public ::testing::Test {
protected:
    void SetUp() override { mx::random::seed(5); }
    void TearDown() override { setKernelThreads(0); }
};

} // namespace

TEST_F(FusedOps, RmsNormMatchesMlxOverRowsOfAnyWidth)
{
    for (int d : { 1, 7, 64, 577 }) {
        for (int threads : { 1, 3 }) {
            setKernelThreads(threads);
            auto x = mx::random::normal({ 2, 37, d }) * 3.0f;
            auto w = mx::random::normal({ d });
            EXPECT_LT(largestDifference(rmsNorm(x, w, 1e-5f), mx::fast::rms_norm(x, w, 1e-5f)), 1e-5f) << d;
        }
    }
    // bfloat16 in, bfloat16 out (a weight in bfloat16 as models store it)
    auto x = mx::astype(mx::random::normal({ 3, 64 }), mx::bfloat16);
    auto w = mx::astype(mx::random::normal({ 64 }), mx::bfloat16);
    auto y = rmsNorm(x, w, 1e-6f);
    EXPECT_EQ(y.dtype(), mx::bfloat16);
    EXPECT_LT(largestDifference(y, mx::fast::rms_norm(mx::astype(x, mx::float32), w, 1e-6f)), 0.05f);
    // a row of zeros stays zeros (eps keeps the scale finite)
    EXPECT_EQ(mx::sum(mx::abs(rmsNorm(mx::zeros({ 1, 16 }), mx::ones({ 16 }), 1e-6f))).item<float>(), 0.0f);
}

TEST_F(FusedOps, RopeMatchesMlxOnTheTransposedLayoutAtEveryOffset)
{
    struct Case {
        int length, heads, d, offset;
        float base;
    } cases[] = { { 1, 9, 64, 0, 1e4f }, { 1, 3, 64, 300, 1e5f }, { 13, 4, 32, 7, 1e6f }, { 5, 2, 2, 1000, 1e4f } };
    for (const auto& c : cases) {
        auto x = mx::random::normal({ 1, c.length, c.heads, c.d });
        auto theirs = mx::transpose(
            mx::fast::rope(mx::transpose(x, { 0, 2, 1, 3 }), c.d, false, c.base, 1.0f, c.offset), { 0, 2, 1, 3 });
        // positions in the thousands make float32 angles differ in their last bits
        EXPECT_LT(largestDifference(rope(x, c.base, c.offset), theirs), 2e-3f) << c.length << "@" << c.offset;
    }
}

TEST_F(FusedOps, AttentionMatchesMlxOverACacheView)
{
    // GIVEN a cache buffer with room beyond what is stored, read through a slice (a strided view)
    struct Case {
        int length, heads, kvHeads, stored, d;
    } cases[] = { { 1, 9, 3, 1, 64 }, { 1, 8, 2, 300, 64 }, { 11, 4, 4, 11, 32 }, { 6, 6, 2, 40, 17 } };
    for (const auto& c : cases) {
        for (int threads : { 1, 4 }) {
            setKernelThreads(threads);
            auto q = mx::random::normal({ 1, c.length, c.heads, c.d });
            auto buffer = mx::random::normal({ 1, c.kvHeads, c.stored + 29, c.d });
            auto values = mx::random::normal({ 1, c.kvHeads, c.stored + 29, c.d });
            auto k = mx::slice(buffer, { 0, 0, 0, 0 }, { 1, c.kvHeads, c.stored, c.d });
            auto v = mx::slice(values, { 0, 0, 0, 0 }, { 1, c.kvHeads, c.stored, c.d });
            mx::eval(k, v);
            const float scale = 1.0f / std::sqrt(float(c.d));
            const bool causal = c.length > 1;
            // WHEN attending with our kernel and with MLX's
            auto ours = attention(q, k, v, scale, causal);
            auto theirs = mx::transpose(mx::fast::scaled_dot_product_attention(mx::transpose(q, { 0, 2, 1, 3 }), k, v,
                                                                               scale, -1, causal ? "causal" : ""),
                                        { 0, 2, 1, 3 });
            // THEN they agree, queries attending only to the positions up to their own
            EXPECT_EQ(ours.shape(), q.shape());
            EXPECT_LT(largestDifference(ours, theirs), 1e-5f)
                << c.length << " queries over " << c.stored << ", " << threads << " threads";
            // AND the whole buffers with the count of stored positions give the slice's result, bit for bit
            auto counted = attention(q, buffer, values, scale, causal, c.stored);
            EXPECT_TRUE(mx::array_equal(counted, ours).item<bool>()) << c.length << " queries over " << c.stored;
        }
    }
}

TEST_F(FusedOps, AttentionReadsTransposedKeysAndOtherTypes)
{
    // Keys kept transposed ([batch, heads, d, positions] seen as [.., positions, d]) and bfloat16 queries.
    auto q = mx::astype(mx::random::normal({ 1, 3, 4, 16 }), mx::bfloat16);
    auto kt = mx::random::normal({ 1, 2, 16, 10 });
    auto k = mx::transpose(kt, { 0, 1, 3, 2 });
    auto v = mx::random::normal({ 1, 2, 10, 16 });
    auto ours = attention(q, k, v, 0.25f, true);
    EXPECT_EQ(ours.dtype(), mx::bfloat16);
    auto theirs = mx::transpose(mx::fast::scaled_dot_product_attention(
                                    mx::transpose(mx::astype(q, mx::float32), { 0, 2, 1, 3 }), k, v, 0.25f, -1, "causal"),
                                { 0, 2, 1, 3 });
    EXPECT_LT(largestDifference(ours, theirs), 0.02f);
}

TEST_F(FusedOps, DenseLinearMatchesMatmulForDecodeRowsAndHandsLargerOnes)
{
    // k not a multiple of the vector width, n not a multiple of a task; 1-4 rows are ours,
    // 5 or more MLX's (the same value either way)
    for (int rows : { 1, 3, 4, 5 }) {
        for (int threads : { 1, 3 }) {
            setKernelThreads(threads);
            auto x = mx::random::normal({ 1, rows, 389 });
            auto w = mx::random::normal({ 203, 389 });
            auto ours = denseLinear(x, w);
            EXPECT_EQ(ours.shape(), (mx::Shape { 1, rows, 203 }));
            EXPECT_LT(largestDifference(ours, mx::matmul(x, mx::transpose(w))), 1e-4f) << rows << " rows";
        }
    }
}

TEST_F(FusedOps, KernelsTakeStridedViewsAsTheirDenseCopies)
{
    // GIVEN inputs that are views with gaps or swapped axes (a transpose, a strided slice, a
    // broadcast), evaluated, in float32 and bfloat16
    for (auto type : { mx::float32, mx::bfloat16 }) {
        auto rows = mx::transpose(mx::astype(mx::random::normal({ 1, 128, 3 }), type), { 0, 2, 1 }); // [1, 3, 128]
        auto w = mx::quantize(mx::random::normal({ 40, 128 }), 64, 4);
        auto heads = mx::slice(mx::astype(mx::random::normal({ 1, 5, 4, 32 }), type), { 0, 0, 0, 0 },
                               { 1, 5, 4, 32 }, { 1, 2, 1, 1 }); // [1, 3, 4, 32], every other position
        auto keys = mx::random::normal({ 1, 2, 6, 32 });
        auto values = mx::random::normal({ 1, 2, 6, 32 });
        auto stream = mx::broadcast_to(mx::random::normal({ 40 }), { 1, 3, 40 });
        mx::eval(rows, heads, keys, values, stream);
        ASSERT_FALSE(rows.flags().row_contiguous);
        ASSERT_FALSE(heads.flags().row_contiguous);
        const auto copy = [](const mx::array& a) {
            auto c = mx::copy(a) + mx::zeros_like(a);
            mx::eval(c);
            return c;
        };
        for (int threads : { 1, 3 }) {
            setKernelThreads(threads);
            // WHEN each kernel takes the view, THEN it gives what it gives for the dense copy, bit for bit
            const auto same = [](const mx::array& a, const mx::array& b) {
                return mx::array_equal(mx::astype(a, mx::float32), mx::astype(b, mx::float32)).item<bool>();
            };
            EXPECT_TRUE(same(quantizedMatmul(rows, w[0], w[1], w[2], 64, 4),
                             quantizedMatmul(copy(rows), w[0], w[1], w[2], 64, 4)));
            EXPECT_TRUE(same(quantizedMatmulAdd(mx::astype(rows, mx::float32), w[0], w[1], w[2], 64, 4,
                                                stream),
                             quantizedMatmulAdd(copy(mx::astype(rows, mx::float32)), w[0], w[1], w[2], 64, 4,
                                                copy(stream))));
            EXPECT_TRUE(same(rope(heads, 10000.0f, 7), rope(copy(heads), 10000.0f, 7)));
            EXPECT_TRUE(same(attention(heads, keys, values, 0.2f, true),
                             attention(copy(heads), keys, values, 0.2f, true)));
        }
    }
}

TEST_F(FusedOps, RotatedQueryKeyValueIsTheRotationsAndTransposesItReplaces)
{
    struct Case {
        int length, heads, kvHeads, d, offset;
        bool split; // the rows come already split into heads (as after a per-head norm)
    };
    // GIVEN decode and prefill rows, grouped and plain heads, and ragged head widths
    for (const Case c : { Case { 1, 4, 2, 64, 300, false }, Case { 17, 3, 1, 32, 0, true }, Case { 5, 2, 2, 6, 9, false } }) {
        for (auto type : { mx::float32, mx::bfloat16 }) {
            const auto rows = [&](int count) {
                auto a = mx::astype(mx::random::normal({ 1, c.length, count * c.d }), type);
                return c.split ? mx::reshape(a, { 1, c.length, count, c.d }) : a;
            };
            auto q = rows(c.heads);
            auto k = rows(c.kvHeads);
            auto v = rows(c.kvHeads);
            const auto split = [&](const mx::array& a, int count) {
                return mx::reshape(a, { 1, c.length, count, c.d });
            };
            const auto wantQ = rope(split(q, c.heads), 10000.0f, c.offset);
            const auto wantK = mx::transpose(rope(split(k, c.kvHeads), 10000.0f, c.offset), { 0, 2, 1, 3 });
            const auto wantV = mx::transpose(split(v, c.kvHeads), { 0, 2, 1, 3 });
            for (int threads : { 1, 3 }) {
                setKernelThreads(threads);
                // WHEN one kernel makes all three
                const auto got = rotatedQueryKeyValue(q, k, v, c.heads, c.kvHeads, c.d, 10000.0f, c.offset);
                // THEN they are the separate operations' results, bit for bit, in the input's type
                const std::string what = std::to_string(c.length) + " tokens, d " + std::to_string(c.d) + ", " +
                                         std::to_string(threads) + " threads";
                for (const auto& [ours, theirs] : { std::pair { got.queries, wantQ }, std::pair { got.keys, wantK },
                                                    std::pair { got.values, wantV } }) {
                    EXPECT_EQ(ours.dtype(), type) << what;
                    EXPECT_EQ(ours.shape(), theirs.shape()) << what;
                    EXPECT_TRUE(mx::array_equal(ours, theirs).item<bool>()) << what;
                }
            }
        }
    }
    // AND mixed types take the separate operations, with their results
    auto q = mx::random::normal({ 1, 2, 4 * 8 });
    auto k = mx::astype(mx::random::normal({ 1, 2, 2 * 8 }), mx::bfloat16);
    const auto got = rotatedQueryKeyValue(q, k, k, 4, 2, 8, 10000.0f, 3);
    EXPECT_EQ(got.keys.dtype(), mx::bfloat16);
    EXPECT_TRUE(mx::array_equal(got.keys,
                                mx::transpose(rope(mx::reshape(k, { 1, 2, 2, 8 }), 10000.0f, 3), { 0, 2, 1, 3 }))
                    .item<bool>());
    EXPECT_TRUE(mx::array_equal(got.queries, rope(mx::reshape(q, { 1, 2, 4, 8 }), 10000.0f, 3)).item<bool>());
}
