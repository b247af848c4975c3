/*
 * Compares cacheAttention, on each kernel path, with a plain softmax attention computed in
 * doubles. Both get the same random query, cached rows and current row, and each output element
 * must agree within 1e-5. The generator has a fixed seed, so a failing shape fails again with the
 * same numbers.
 */
#include "Engine/Kernels/CacheAttention.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <cmath>
#include <random>
#include <vector>

using namespace corvane::kernels;

namespace {

using CacheAttention = corvane::test::KernelPathTest;

//! The attention of q over the cached rows and the current key and value, in doubles.
std::vector<double> reference(const std::vector<float>& q, const std::vector<float>& keys,
                              const std::vector<float>& values, int past, const std::vector<float>& key,
                              const std::vector<float>& value, int d, double scale)
{
    // One row more than is cached: the current key and value count as row past. With past 0 that
    // row is the only one, gets weight 1, and the result is simply the current value.
    std::vector<double> scores(std::size_t(past) + 1);
    for (int j = 0; j <= past; ++j) {
        const float* k = j < past ? keys.data() + std::size_t(j) * std::size_t(d) : key.data();
        double s = 0;
        for (int i = 0; i < d; ++i) s += double(q[std::size_t(i)]) * k[i];
        scores[std::size_t(j)] = s * scale;
    }
    // Taking the largest score off first makes the largest exponent 0, so exp can't overflow and
    // total is at least 1. The weights stay the same, because the common factor cancels in the
    // division: scores 1000 and 999 become 1 and about 0.368.
    double top = scores[0], total = 0;
    for (double s : scores) top = std::max(top, s);
    for (double& s : scores) total += (s = std::exp(s - top));
    std::vector<double> out(std::size_t(d), 0.0);
    for (int j = 0; j <= past; ++j) {
        const float* v = j < past ? values.data() + std::size_t(j) * std::size_t(d) : value.data();
        for (int i = 0; i < d; ++i) out[std::size_t(i)] += scores[std::size_t(j)] / total * v[i];
    }
    return out;
}

} // namespace

TEST_P(CacheAttention, MatchesADoubleReferenceOverRaggedLengthsAndHeadWidths)
{
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    // Head widths the vector paths take whole (64, 128, 32), in halves (24 on AVX-512) or not at
    // all (20); cached lengths around the four-key blocks, from none.
    for (int d : { 64, 128, 32, 24, 20 }) {
        for (int past : { 0, 1, 3, 4, 7, 300 }) {
            const auto draw = [&](std::size_t n, float spread) {
                std::vector<float> v(n);
                for (auto& x : v) x = normal(random) * spread;
                return v;
            };
            const auto q = draw(std::size_t(d), 1.0f);
            const auto keys = draw(std::size_t(past) * std::size_t(d), 1.0f);
            const auto values = draw(std::size_t(past) * std::size_t(d), 1.0f);
            const auto key = draw(std::size_t(d), 1.0f), value = draw(std::size_t(d), 1.0f);
            // For d = 64 this is 0.125. It holds the spread of the scores near 1 at each width,
            // since a dot product of d unit normals spreads like the square root of d.
            const float scale = 1.0f / std::sqrt(float(d));
            // out starts at -1 and not 0, so an element the kernel skips, or adds to instead of
            // setting, shows up as a mismatch.
            std::vector<float> scores(std::size_t(past) + 1), out(std::size_t(d), -1.0f);
            cacheAttention(q.data(), keys.data(), values.data(), past, key.data(), value.data(), d, scale,
                           scores.data(), out.data());
            const auto expected = reference(q, keys, values, past, key, value, d, scale);
            for (int i = 0; i < d; ++i) {
                ASSERT_NEAR(out[std::size_t(i)], expected[std::size_t(i)], 1e-5) << "d " << d << ", past " << past
                                                                                  << ", element " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CacheAttention,
                         ::testing::Values(KernelPath::avx512, KernelPath::avx2, KernelPath::scalar),
                         [](const auto& info) { return kernelPathName(info.param); });
