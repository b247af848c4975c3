/*
 * Compares the matrix kernels behind the Silero network, fast and portable, with plain loops
 * summed in double. Both kernels of a pair get the same random inputs, and the sizes are chosen
 * around the tile widths, where the handling of leftover rows and columns changes.
 */
#include "Engine/Speech/Silero/SileroGemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace corvane {
namespace {

// Every shape class the tiles meet: rows in and out of the 6- and 12-row tiles, columns in
// 16-wide tiles, the 8-wide tile and the scalar tail; the fast kernel and the portable loops
// against a plain double product.
TEST(SileroGemm, MatchesAPlainProductForEveryTileAndTail)
{
    // The fixed seed repeats the same inputs on every run, so a failing shape can be reproduced.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // For example, 13 rows are one 12-row tile and one left over, and 258 are 21 such tiles and a
    // 6-row one.
    for (const std::size_t m : { 1u, 5u, 6u, 7u, 12u, 13u, 258u }) {
        // Likewise 33 columns are two 16-wide tiles and one scalar column, and 15 are the 8-wide
        // tile and seven scalars.
        for (const std::size_t n : { 1u, 7u, 8u, 9u, 15u, 16u, 24u, 33u, 128u }) {
            const std::size_t k = 37;
            std::vector<float> a(m * k), b(k * n), bias(m), fast(m * n, NAN), portable(m * n, NAN);
            for (auto& v : a) v = uniform(random);
            for (auto& v : b) v = uniform(random);
            for (auto& v : bias) v = uniform(random);
            silero::gemm(a.data(), b.data(), bias.data(), fast.data(), m, k, n);
            silero::gemmPortable(a.data(), b.data(), bias.data(), portable.data(), m, k, n);
            double worst = 0;
            for (std::size_t i = 0; i < m; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    // The bias holds one value per row and is added once to every element of that
                    // row.
                    double sum = bias[i];
                    for (std::size_t p = 0; p < k; ++p) sum += double(a[i * k + p]) * double(b[p * n + j]);
                    worst = std::max(worst, std::abs(sum - double(fast[i * n + j])));
                    worst = std::max(worst, std::abs(sum - double(portable[i * n + j])));
                }
            }
            EXPECT_LT(worst, 1e-4) << m << "×" << n;
        }
    }
}

// The matrix is stored transposed, as k rows of m values, so x[p] scales row p and the result is
// added to what y already holds. Random starting values in y expose a kernel that overwrites
// instead of adding.
TEST(SileroGemm, MatrixVectorAccumulatesTheTransposedProduct)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const std::size_t m : { 3u, 64u, 100u, 512u }) {
        const std::size_t k = 128;
        std::vector<float> at(k * m), x(k), y(m);
        for (auto& v : at) v = uniform(random);
        for (auto& v : x) v = uniform(random);
        for (auto& v : y) v = uniform(random);
        auto expected = std::vector<double>(y.begin(), y.end());
        for (std::size_t p = 0; p < k; ++p) {
            for (std::size_t i = 0; i < m; ++i) expected[i] += double(at[p * m + i]) * double(x[p]);
        }
        // Copied before the fast kernel runs, because that call changes y in place.
        auto portable = y;
        silero::matvecAccumulate(at.data(), x.data(), y.data(), m, k);
        silero::matvecAccumulatePortable(at.data(), x.data(), portable.data(), m, k);
        for (std::size_t i = 0; i < m; ++i) {
            EXPECT_NEAR(y[i], expected[i], 1e-4) << m << " row " << i;
            EXPECT_NEAR(portable[i], expected[i], 1e-4) << m << " row " << i;
        }
    }
}

} // namespace
} // namespace corvane
