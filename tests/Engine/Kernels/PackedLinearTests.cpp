#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/PackedLinear.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

float largestDifference(const mx::array& a, const mx::array& b)
{
    return mx::max(mx::abs(a - b)).item<float>();
}

mx::array silu(const mx::array& x)
{
    return x * mx::sigmoid(x);
}

class PackedLinearTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!packedLinearAvailable(LinearPrecision::float32)) {
            GTEST_SKIP() << "no AVX-512 on this processor";
        }
        mx::random::seed(11);
    }
    void TearDown() override { setKernelThreads(0); }
};

} // namespace

TEST_F(PackedLinearTest, Float32MatchesMlxAcrossRowTailsDepthBlocksAndThreads)
{
    // rows: one, a partial tile, several tasks with a ragged end; depth: below, across and
    // off the 256 block; n: one panel and several.
    struct Case {
        int m, k, n;
    } cases[] = { { 1, 16, 32 }, { 7, 300, 64 }, { 75, 1024, 96 }, { 130, 513, 32 }, { 9, 4096, 64 } };
    for (const auto& c : cases) {
        for (int threads : { 1, 3 }) {
            setKernelThreads(threads);
            auto x = mx::random::normal({ 1, c.m, c.k });
            auto w = mx::random::normal({ c.n, c.k }) * 0.05f;
            auto bias = mx::random::normal({ c.n });
            const auto packed = packLinearWeight(w, LinearPrecision::float32);
            ASSERT_TRUE(isPackedLinearWeight(packed));
            auto expected = mx::matmul(x, mx::transpose(w));
            auto plain = linearProduct(x, packed);
            EXPECT_EQ(plain.shape(), expected.shape());
            EXPECT_LT(largestDifference(plain, expected), 1e-4f) << c.m << "x" << c.k << "x" << c.n;
            EXPECT_LT(largestDifference(linearProduct(x, packed, &bias, LinearActivation::silu), silu(expected + bias)),
                      1e-4f)
                << c.m << "x" << c.k << "x" << c.n;
        }
    }
}

TEST_F(PackedLinearTest, Bfloat16StaysWithinItsRoundingOfTheFloatProduct)
{
    if (!packedLinearAvailable(LinearPrecision::bfloat16)) {
        GTEST_SKIP() << "no AVX512-BF16 on this processor";
    }
    setKernelThreads(3);
    auto x = mx::random::normal({ 37, 1024 });
    auto w = mx::random::normal({ 64, 1024 }) * 0.03f;
    const auto packed = packLinearWeight(w, LinearPrecision::bfloat16);
    ASSERT_TRUE(isPackedLinearWeight(packed));
    EXPECT_EQ(packed.nbytes() * 2, w.nbytes()); // half the memory
    auto expected = mx::matmul(x, mx::transpose(w));
    // Both factors rounded to 8 bits of mantissa: the error grows like √k · 2⁻⁸ · |x||w|.
    const float error = largestDifference(linearProduct(x, packed), expected);
    EXPECT_LT(error, 0.05f);
    EXPECT_GT(error, 0.0f); // it did round: the product is not the float one
    // the same rounding as MLX's bfloat16 on both factors, summed in float32
    auto rounded = mx::matmul(mx::astype(mx::astype(x, mx::bfloat16), mx::float32),
                              mx::transpose(mx::astype(mx::astype(w, mx::bfloat16), mx::float32)));
    EXPECT_LT(largestDifference(linearProduct(x, packed), rounded), 1e-3f);
}

TEST_F(PackedLinearTest, UncoveredWeightsStayPlainAndStillMultiply)
{
    // 48 output columns are not whole panels; bfloat16 needs an even depth.
    auto w = mx::random::normal({ 48, 64 });
    EXPECT_FALSE(isPackedLinearWeight(packLinearWeight(w, LinearPrecision::float32)));
    EXPECT_FALSE(isPackedLinearWeight(packLinearWeight(mx::random::normal({ 32, 33 }), LinearPrecision::bfloat16)));
    auto x = mx::random::normal({ 5, 64 });
    auto bias = mx::random::normal({ 48 });
    EXPECT_LT(largestDifference(linearProduct(x, packLinearWeight(w, LinearPrecision::float32), &bias,
                                              LinearActivation::silu),
                                silu(mx::matmul(x, mx::transpose(w)) + bias)),
              1e-5f);
    // a width that does not fit is refused, not read out of bounds
    const auto packed = packLinearWeight(mx::random::normal({ 32, 64 }), LinearPrecision::float32);
    EXPECT_THROW(linearProduct(mx::random::normal({ 2, 63 }), packed), std::invalid_argument);
    // below the AVX-512 path nothing is packed
    forcePath(KernelPath::scalar);
    EXPECT_FALSE(isPackedLinearWeight(packLinearWeight(mx::random::normal({ 32, 64 }), LinearPrecision::float32)));
    forcePath(bestPath());
}
