/*
 * Checks relativePositionAttention against a slow reference that rebuilds the result one head at a
 * time from plain MLX operations. The parameterised test draws random inputs, runs both on the
 * same arrays and bounds the largest difference, once per kernel path and thread count. It ends by
 * checking that a position table of the wrong length throws.
 */
#include "Engine/Kernels/RelativePositionAttention.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

//! The documented formula, head by head, with the relative positions gathered by index.
mx::array expected(const mx::array& projected, const mx::array& positions, const mx::array& u, const mx::array& v,
                   float scale)
{
    // The last axis holds queries, keys and values side by side, each heads * d wide, hence the
    // division by 3.
    const int frames = projected.shape(1), width = projected.shape(2) / 3, heads = u.shape(0), d = u.shape(1);
    // Row i, column j picks table row frames - 1 - i + j. For 3 frames the rows are 2 3 4, 1 2 3
    // and 0 1 2: the diagonal is always frames - 1, and the indices span exactly the 2 * frames -
    // 1 table rows.
    std::vector<int> index;
    for (int i = 0; i < frames; ++i)
        for (int j = 0; j < frames; ++j) index.push_back(frames - 1 - i + j);
    const auto gather = mx::array(index.data(), { frames, frames }, mx::int32);
    std::vector<mx::array> outputs;
    for (int h = 0; h < heads; ++h) {
        auto q = mx::squeeze(mx::slice(projected, { 0, 0, h * d }, { 1, frames, (h + 1) * d }), 0);
        auto k = mx::squeeze(mx::slice(projected, { 0, 0, width + h * d }, { 1, frames, width + (h + 1) * d }), 0);
        auto values =
            mx::squeeze(mx::slice(projected, { 0, 0, 2 * width + h * d }, { 1, frames, 2 * width + (h + 1) * d }), 0);
        auto p = mx::slice(positions, { 0, h * d }, { 2 * frames - 1, (h + 1) * d });
        // Slicing keeps the bias two-dimensional, 1 by d, so it broadcasts over all frames of q.
        auto row = [h](const mx::array& bias) { return mx::slice(bias, { h, 0 }, { h + 1, bias.shape(1) }); };
        auto content = mx::matmul(q + row(u), mx::transpose(k));
        // The product has one column per distance; gathering along axis 1 leaves frames by frames
        // scores that line up with content.
        auto relative = mx::take_along_axis(mx::matmul(q + row(v), mx::transpose(p)), gather, 1);
        outputs.push_back(mx::matmul(mx::softmax((content + relative) * scale, -1, true), values));
    }
    return mx::expand_dims(mx::concatenate(outputs, 1), 0);
}

//! On our kernel and on the MLX operations it falls back to without AVX-512.
using RelativePositionAttention = corvane::test::KernelPathTest;

} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, RelativePositionAttention, ::testing::Values(KernelPath::avx512, KernelPath::scalar),
                         [](const auto& info) { return std::string(kernelPathName(info.param)); });

TEST_P(RelativePositionAttention, MatchesTheFormulaForOneFrameAndForRaggedLengths)
{
    // one frame (only distance 0), lengths off the 32-column panels and the 16-row tasks,
    // heads of 32 and 64
    struct Case {
        int frames, heads, headWidth;
    } cases[] = { { 1, 2, 32 }, { 17, 3, 32 }, { 75, 2, 64 }, { 40, 1, 32 } };
    // Seeded once, so runs repeat, though the two thread counts draw different inputs.
    mx::random::seed(8);
    for (int threads : { 1, 4 }) {
        setKernelThreads(threads);
        for (const auto& c : cases) {
            const int width = c.heads * c.headWidth;
            auto projected = mx::random::normal({ 1, c.frames, 3 * width });
            // Distances run both ways, so 75 frames need 149 rows. The refusal check below passes
            // 6 rows for 4 frames, which need 7.
            auto positions = mx::random::normal({ 2 * c.frames - 1, width });
            auto u = mx::random::normal({ c.heads, c.headWidth }) * 0.1f;
            auto v = mx::random::normal({ c.heads, c.headWidth }) * 0.1f;
            const float scale = 0.125f;
            auto ours = relativePositionAttention(projected, positions, u, v, scale);
            ASSERT_EQ(ours.shape(), (mx::Shape { 1, c.frames, width }));
            EXPECT_LT(mx::max(mx::abs(ours - expected(projected, positions, u, v, scale))).item<float>(), 1e-4f)
                << c.frames << " frames, " << c.heads << " heads";
        }
    }
    setKernelThreads(0);
    // positions for another length are refused
    EXPECT_THROW(relativePositionAttention(mx::zeros({ 1, 4, 96 }), mx::zeros({ 6, 32 }), mx::zeros({ 1, 32 }),
                                           mx::zeros({ 1, 32 }), 1.0f),
                 std::invalid_argument);
}
