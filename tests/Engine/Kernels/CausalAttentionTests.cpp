#include "Engine/Kernels/Attention.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

using CausalAttention = corvane::test::KernelPathTest;

struct Case {
    int length, heads, kvHeads, stored, d;
    bool causal;
    float spread; //!< of the queries: large spreads move the running maximum between key blocks
};

//! softmax(scale · q · kᵀ) · v per query row and head in doubles; q is [length, heads, d], keys
//! and values [kvHeads, capacity, d] of which the first `stored` positions count.
std::vector<double> reference(const std::vector<float>& q, const std::vector<float>& keys,
                              const std::vector<float>& values, const Case& c, int capacity, double scale)
{
    const int group = c.heads / c.kvHeads, offset = c.stored - c.length;
    std::vector<double> out(q.size());
    for (int l = 0; l < c.length; ++l) {
        for (int h = 0; h < c.heads; ++h) {
            const float* query = q.data() + (std::size_t(l) * c.heads + h) * c.d;
            const std::size_t head = std::size_t(h / group) * capacity * c.d;
            const int visible = c.causal ? offset + l + 1 : c.stored;
            std::vector<double> scores(static_cast<std::size_t>(visible));
            double top = -std::numeric_limits<double>::infinity(), total = 0;
            for (int t = 0; t < visible; ++t) {
                double s = 0;
                for (int i = 0; i < c.d; ++i) s += double(query[i]) * keys[head + std::size_t(t) * c.d + i];
                scores[std::size_t(t)] = s * scale;
                top = std::max(top, s * scale);
            }
            for (double& s : scores) total += (s = std::exp(s - top));
            double* result = out.data() + (std::size_t(l) * c.heads + h) * c.d;
            for (int t = 0; t < visible; ++t) {
                for (int i = 0; i < c.d; ++i) {
                    result[i] += scores[std::size_t(t)] / total * values[head + std::size_t(t) * c.d + i];
                }
            }
        }
    }
    return out;
}

} // namespace

TEST_P(CausalAttention, MatchesADoubleReferenceOverRaggedShapesAndIsTheSameOnAnyThreads)
{
    // Prompts from an empty cache and chunks at an offset into it, lengths off the 16-row tasks
    // and the 64-position key blocks, grouped heads, head widths the vectors take whole (64, 128),
    // in part (80 on AVX-512) or not at all (23); the cache buffers run past what is stored and
    // hold NaN there, which no result may see.
    const Case cases[] = {
        { 1, 4, 1, 1, 64, false, 1.0f },    { 17, 6, 2, 17, 64, true, 1.0f },  { 70, 4, 2, 135, 80, true, 1.0f },
        { 33, 2, 2, 33, 128, true, 1.0f },  { 5, 3, 1, 200, 23, true, 1.0f },  { 130, 3, 3, 130, 64, true, 6.0f },
        { 9, 4, 2, 40, 64, false, 1.0f },   { 48, 2, 1, 300, 64, true, 4.0f },
    };
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const auto& c : cases) {
        const int capacity = c.stored + 21;
        const auto draw = [&](std::size_t n, float spread) {
            std::vector<float> v(n);
            for (auto& x : v) x = normal(random) * spread;
            return v;
        };
        const auto q = draw(std::size_t(c.length) * c.heads * c.d, c.spread);
        auto keys = draw(std::size_t(c.kvHeads) * capacity * c.d, 1.0f);
        auto values = draw(keys.size(), 1.0f);
        for (int h = 0; h < c.kvHeads; ++h) {
            for (std::size_t i = (std::size_t(h) * capacity + c.stored) * c.d; i < std::size_t(h + 1) * capacity * c.d; ++i) {
                keys[i] = values[i] = std::numeric_limits<float>::quiet_NaN();
            }
        }
        const mx::array qa(q.data(), { 1, c.length, c.heads, c.d });
        const mx::array ka(keys.data(), { 1, c.kvHeads, capacity, c.d });
        const mx::array va(values.data(), { 1, c.kvHeads, capacity, c.d });
        const float scale = 1.0f / std::sqrt(float(c.d));
        const auto expected = reference(q, keys, values, c, capacity, scale);
        std::vector<float> first;
        for (int threads : { 1, 4 }) {
            setKernelThreads(threads);
            const auto out = corvane::test::host(attention(qa, ka, va, scale, c.causal, c.stored));
            ASSERT_EQ(out.size(), expected.size());
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_NEAR(out[i], expected[i], 2e-5) << c.length << " rows over " << c.stored << ", d " << c.d
                                                       << ", element " << i << ", " << threads << " threads";
            }
            if (first.empty()) {
                first = out;
            } else {
                EXPECT_EQ(out, first) << c.length << " rows over " << c.stored << ", d " << c.d;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CausalAttention,
                         ::testing::Values(KernelPath::avx512, KernelPath::avx2, KernelPath::scalar),
                         [](const auto& info) { return kernelPathName(info.param); });
