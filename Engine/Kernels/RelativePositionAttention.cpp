/*
 * Computes multi-head self-attention for one sequence, where each query-key score adds a content
 * term and a term that depends on their signed distance. The entry point checks the shapes, then
 * takes either a graph of MLX operations or a hand-written float32 kernel that follows the same
 * formula. The kernel runs two passes over the shared thread pool: the first packs each head's
 * keys, positions and values into panels, the second multiplies blocks of query rows against them.
 * The second pass only reads the panels, so packing has to be complete before it starts.
 */
#include "Engine/Kernels/RelativePositionAttention.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Kernels/PackedLinearTiles.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Query rows one task attends.
constexpr int rowsPerTask = 16;

// Rounds up to a multiple of the panel width: with panels of 32, 33 columns take 64 and 32 stay
// 32.
int wholePanels(int columns)
{
    return (columns + packedPanelColumns - 1) / packedPanelColumns * packedPanelColumns;
}

//! (1, T, width) → (1, heads, T, head width)
mx::array splitHeads(const mx::array& x, int heads)
{
    const int frames = x.shape(1), headWidth = x.shape(2) / heads;
    return mx::transpose(mx::reshape(x, { 1, frames, heads, headWidth }), { 0, 2, 1, 3 });
}

//! Scores against relative positions shifted so that entry (i, j) holds distance i − j:
//! pad one column on the left, fold, drop the first row, unfold.
mx::array relativeShift(const mx::array& scores)
{
    const int heads = scores.shape(1), frames = scores.shape(2), positions = scores.shape(3);
    // With T frames and 2T − 1 positions, entry (i, j) of the result comes from score column T − 1
    // − i + j. For T = 3, row 0 keeps columns 2, 3, 4 and row 2 keeps columns 0, 1, 2. Position
    // row 0 therefore stands for distance T − 1 and the last row for −(T − 1). The padded zeros
    // never reach the result.
    auto padded = mx::pad(scores, { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 1, 0 } });
    auto folded = mx::reshape(padded, { 1, heads, positions + 1, frames });
    auto dropped = mx::slice(folded, { 0, 0, 1, 0 }, { 1, heads, positions + 1, frames });
    auto unfolded = mx::reshape(dropped, { 1, heads, frames, positions });
    return mx::slice(unfolded, { 0, 0, 0, 0 }, { 1, heads, frames, frames });
}

// The same attention as a graph of MLX operations, for layouts the kernel does not take. The last
// axis of `projected` holds queries, keys and values side by side, each `width` wide.
mx::array withMlx(const mx::array& projected, const mx::array& positions, const mx::array& contentBias,
                  const mx::array& positionBias, float scale)
{
    const int frames = projected.shape(1), width = projected.shape(2) / 3;
    const int heads = contentBias.shape(0), headWidth = contentBias.shape(1);
    auto q = splitHeads(mx::slice(projected, { 0, 0, 0 }, { 1, frames, width }), heads);
    auto k = splitHeads(mx::slice(projected, { 0, 0, width }, { 1, frames, 2 * width }), heads);
    auto v = splitHeads(mx::slice(projected, { 0, 0, 2 * width }, { 1, frames, 3 * width }), heads);
    auto withContentBias = mx::add(q, mx::reshape(contentBias, { 1, heads, 1, headWidth }));
    auto withPositionBias = mx::add(q, mx::reshape(positionBias, { 1, heads, 1, headWidth }));
    const int count = positions.shape(0);
    // Becomes (heads, head width, count), which broadcasts over the leading batch axis of the
    // queries in the product below.
    auto relativeKeys = mx::transpose(mx::reshape(positions, { count, heads, headWidth }), { 1, 2, 0 });
    auto positionScores = relativeShift(mx::matmul(withPositionBias, relativeKeys));
    auto contentScores = mx::matmul(withContentBias, mx::swapaxes(k, 2, 3));
    auto scores = mx::multiply(mx::add(contentScores, positionScores), mx::array(scale));
    auto attended = mx::matmul(mx::softmax(scores, std::vector<int> { -1 }, true), v);
    return mx::reshape(mx::transpose(attended, { 0, 2, 1, 3 }), { 1, frames, width });
}

//! One head's keys, positions and values in panels for the tiles.
struct HeadPanels {
    std::vector<float> keys;      //!< (T padded ÷ 32, head width, 32): keys as columns
    std::vector<float> positions; //!< (2T − 1 padded ÷ 32, head width, 32)
    std::vector<float> values;    //!< (head width ÷ 32, T, 32)
};

//! Columns `rows` of a (rows, stride) matrix from `column` on, `depth` wide, as panels of 32
//! rows each: panel[p][d][c] = source[(32p + c) · stride + column + d], zeros past `rows`.
void packColumns(const float* source, std::int64_t stride, int rows, int column, int depth, std::vector<float>& out)
{
    const int padded = wholePanels(rows);
    // Zeroing first matters for the last panel: its lanes past `rows` are not written below, and
    // they must add nothing to a product.
    out.assign(std::size_t(padded) * std::size_t(depth), 0.0f);
    for (int r = 0; r < rows; ++r) {
        const float* row = source + r * stride + column;
        // Source row 33 lands in panel 1, lane 1, so one source row is spread over the panel with
        // a step of 32 floats.
        float* panel = out.data() + std::int64_t(r / packedPanelColumns) * depth * packedPanelColumns;
        for (int d = 0; d < depth; ++d) {
            panel[std::int64_t(d) * packedPanelColumns + r % packedPanelColumns] = row[d];
        }
    }
}

struct Shape {
    int frames = 0, width = 0, heads = 0, headWidth = 0;
    float scale = 1.0f;
};

// Expects row-major float32 inputs whose shapes the caller has checked, with a head width that is
// a multiple of the panel width. Tasks write disjoint rows and columns of `out`, so they need no
// locking.
void attend(const Shape& s, const float* projected, const float* positions, const float* contentBias,
            const float* positionBias, float* out)
{
    const std::int64_t stride = 3 * std::int64_t(s.width);
    const int count = 2 * s.frames - 1;
    std::vector<HeadPanels> panels(std::size_t(s.heads));
    auto& pool = KernelThreadPool::shared();
    // Three tasks per head, one for each kind of panel; each fills a different vector, so heads
    // and kinds can be packed in any order.
    pool.run(3 * s.heads, [&](int task) {
        const int head = task / 3, column = head * s.headWidth;
        auto& p = panels[std::size_t(head)];
        if (task % 3 == 0) {
            packColumns(projected, stride, s.frames, s.width + column, s.headWidth, p.keys);
        } else if (task % 3 == 1) {
            packColumns(positions, s.width, count, column, s.headWidth, p.positions);
        } else {
            // values: panel[c ÷ 32][j][c mod 32] = v[j][c]
            p.values.assign(std::size_t(s.frames) * std::size_t(s.headWidth), 0.0f);
            // Values are not transposed as the keys are: here the frames are the depth that the
            // attention weights sum over, and the head's channels are the lanes.
            for (int j = 0; j < s.frames; ++j) {
                const float* v = projected + j * stride + 2 * s.width + column;
                for (int c = 0; c < s.headWidth; ++c) {
                    p.values[(std::size_t(c / packedPanelColumns) * s.frames + j) * packedPanelColumns +
                             c % packedPanelColumns] = v[c];
                }
            }
        }
    });
    // Blocks are cut per head: 20 frames give 2 blocks, of 16 and 4 query rows, and task 3 is then
    // head 1, rows 16 to 19.
    const int blocks = (s.frames + rowsPerTask - 1) / rowsPerTask;
    const int keyColumns = wholePanels(s.frames), positionColumns = wholePanels(count);
    pool.run(s.heads * blocks, [&](int task) {
        const int head = task / blocks, first = (task % blocks) * rowsPerTask;
        const int rows = std::min(rowsPerTask, s.frames - first);
        const int d = s.headWidth, column = head * d;
        const auto& p = panels[std::size_t(head)];
        std::vector<float> withContent(std::size_t(rows) * d), withPosition(std::size_t(rows) * d);
        for (int r = 0; r < rows; ++r) {
            const float* q = projected + (first + r) * stride + column;
            for (int c = 0; c < d; ++c) {
                withContent[std::size_t(r * d + c)] = q[c] + contentBias[column + c];
                withPosition[std::size_t(r * d + c)] = q[c] + positionBias[column + c];
            }
        }
        // The rows are as wide as whole panels, so the last panel's padded lanes have room without
        // running into the next row.
        std::vector<float> content(std::size_t(rows) * keyColumns), relative(std::size_t(rows) * positionColumns);
        for (int r = 0; r < rows; r += packedTileRows) {
            const int tile = std::min(packedTileRows, rows - r);
            for (int panel = 0; panel < keyColumns / packedPanelColumns; ++panel) {
                packedTileFloat(withContent.data() + r * d, d, tile,
                                p.keys.data() + std::int64_t(panel) * d * packedPanelColumns, d,
                                content.data() + std::int64_t(r) * keyColumns + panel * packedPanelColumns,
                                keyColumns, false);
            }
            for (int panel = 0; panel < positionColumns / packedPanelColumns; ++panel) {
                packedTileFloat(withPosition.data() + r * d, d, tile,
                                p.positions.data() + std::int64_t(panel) * d * packedPanelColumns, d,
                                relative.data() + std::int64_t(r) * positionColumns + panel * packedPanelColumns,
                                positionColumns, false);
            }
        }
        // scores into `content`, row by row: key j of query i sits at distance i − j
        for (int r = 0; r < rows; ++r) {
            float* scores = content.data() + std::int64_t(r) * keyColumns;
            // Does the relative shift by moving a pointer instead of copying. For T = 3, query 0
            // starts at column 2 and query 2 at column 0; the highest column read is 2T − 2, so
            // padding is never touched.
            const float* shifted = relative.data() + std::int64_t(r) * positionColumns + (s.frames - 1 - (first + r));
            for (int j = 0; j < s.frames; ++j) {
                scores[j] += shifted[j];
            }
            // Covers only the real frames: a padded score of zero would otherwise take a share of
            // the weight. The scale is applied here, after both terms are summed.
            softmaxRow(scores, s.frames, s.scale);
        }
        // The row buffer now holds attention weights. Its stride is still the padded width, but
        // the depth is the frame count, so padded columns are skipped.
        for (int r = 0; r < rows; r += packedTileRows) {
            const int tile = std::min(packedTileRows, rows - r);
            for (int panel = 0; panel < d / packedPanelColumns; ++panel) {
                packedTileFloat(content.data() + std::int64_t(r) * keyColumns, keyColumns, tile,
                                p.values.data() + std::int64_t(panel) * s.frames * packedPanelColumns, s.frames,
                                out + std::int64_t(first + r) * s.width + column + panel * packedPanelColumns, s.width,
                                false);
            }
        }
    });
}

} // namespace

mx::array relativePositionAttention(const mx::array& projected, const mx::array& positions,
                                    const mx::array& contentBias, const mx::array& positionBias, float scale)
{
    Shape s;
    // A wrong rank leaves zeros here, so no missing axis is read before the check below rejects
    // the input.
    s.frames = projected.ndim() == 3 ? projected.shape(1) : 0;
    s.width = projected.ndim() == 3 ? projected.shape(2) / 3 : 0;
    s.heads = contentBias.ndim() == 2 ? contentBias.shape(0) : 0;
    s.headWidth = contentBias.ndim() == 2 ? contentBias.shape(1) : 0;
    s.scale = scale;
    // Comparing against 3 · width catches a last axis that does not divide by three: 1024 gives
    // width 341, and 1023 differs from 1024. Four frames need exactly 7 position rows.
    if (projected.ndim() != 3 || projected.shape(0) != 1 || projected.shape(2) != 3 * s.width || s.heads == 0 ||
        s.heads * s.headWidth != s.width || positionBias.shape() != contentBias.shape() || positions.ndim() != 2 ||
        positions.shape(0) != 2 * s.frames - 1 || positions.shape(1) != s.width) {
        throw std::invalid_argument("relativePositionAttention: the shapes do not fit");
    }
    // Value panels and output rows have no padding, so a head must fill whole panels: a head width
    // of 48 would leave its last 16 columns without a panel.
    if (!packedLinearAvailable(LinearPrecision::float32) || s.headWidth % packedPanelColumns != 0 || s.frames == 0) {
        return withMlx(projected, positions, contentBias, positionBias, scale);
    }
    const auto stream = kernelStream();
    // The kernel walks raw float pointers with row strides, so each input is made float32 and
    // row-major first.
    auto plain = [&stream](const mx::array& a) { return mx::contiguous(mx::astype(a, mx::float32), false, stream); };
    return runKernel("CorvaneRelativePositionAttention", { 1, s.frames, s.width }, mx::float32,
                     { plain(projected), plain(positions), plain(contentBias), plain(positionBias) },
                     [s](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         attend(s, in[0].data<float>(), in[1].data<float>(), in[2].data<float>(),
                                in[3].data<float>(), out[0].data<float>());
                     });
}

} // namespace corvane::kernels
