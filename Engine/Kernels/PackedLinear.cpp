/*
 * Stores a weight matrix as panels of 32 output columns and multiplies inputs by it, tile by tile,
 * on the kernel threads. packLinearWeight builds the layout; linearProduct, inside an MLX graph,
 * and packedProduct, on host memory, then describe one multiplication in a Product and let the
 * weight's dtype choose multiplyFloat or multiplyBfloat16. Both of those run through runProduct,
 * which cuts the work into tasks that write separate parts of the output. linearProduct sends a
 * plain weight to matmul, whereas packedProduct has no such path and needs a packed one.
 */
#include "Engine/Kernels/PackedLinear.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/PackedLinearTiles.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Values of k a tile takes at once: a 32 KB slice of its panel, which stays in the level-1
//! cache while every tile of the task's rows passes over it.
constexpr int floatDepth = 256;
// Counted in pairs of k: 256 pairs × 64 values × 2 bytes is again 32 KB, but covers 512 values of
// k.
constexpr int bfloat16Pairs = 256;
//! Input rows one task multiplies against its panel.
constexpr int rowsPerTask = 64;

// One multiplication, y [m, n] from x [m, k], both row-major without gaps. The pointers are
// borrowed and must stay valid until the run ends. On the bfloat16 path runProduct sees k in
// pairs.
struct Product {
    int m = 0, k = 0, n = 0;
    float* y = nullptr;
    const float* bias = nullptr;
    LinearActivation activation = LinearActivation::none;
};

// One task per panel and block of 64 rows, the last block possibly short: m = 130 and n = 64 give
// 2 × 3 = 6 tasks.
int taskCount(const Product& p)
{
    return (p.n / packedPanelColumns) * ((p.m + rowsPerTask - 1) / rowsPerTask);
}

//! Runs `tiles(panel, row, rows, kBegin, kCount)` for every tile of the product, panel by
//! panel over the kernel threads, and finishes each panel's outputs.
template <typename Tiles>
void runProduct(const Product& p, int depth, const Tiles& tiles)
{
    const int panels = p.n / packedPanelColumns;
    KernelThreadPool::shared().run(taskCount(p), [&](int task) {
        // Panels vary fastest: with 2 panels and m = 130, task 5 is panel 1, rows 128 and 129. No
        // two tasks share an element of y, so they need no locking.
        const int panel = task % panels;
        const int rowBegin = (task / panels) * rowsPerTask;
        const int rowEnd = std::min(p.m, rowBegin + rowsPerTask);
        // Slices must go upwards from 0, because the first one overwrites y and the later ones add
        // to it. A k of 600 at depth 256 runs as 256, 256 and 88.
        for (int kBegin = 0; kBegin < p.k; kBegin += depth) {
            const int kCount = std::min(depth, p.k - kBegin);
            for (int row = rowBegin; row < rowEnd; row += packedTileRows) {
                tiles(panel, row, std::min(packedTileRows, rowEnd - row), kBegin, kCount);
            }
        }
        // Bias and activation wait until the last slice is in: SiLU of a partial sum would give a
        // wrong result, and a bias added per slice would count several times.
        if (p.bias == nullptr && p.activation == LinearActivation::none) {
            return;
        }
        for (int row = rowBegin; row < rowEnd; ++row) {
            finishOutputs(p.y + std::int64_t(row) * p.n + panel * packedPanelColumns, packedPanelColumns,
                          p.bias ? p.bias + panel * packedPanelColumns : nullptr, p.activation);
        }
    });
}

void multiplyFloat(const Product& p, const float* x, const float* packed)
{
    runProduct(p, floatDepth, [&](int panel, int row, int rows, int kBegin, int kCount) {
        // A panel holds k steps of 32 floats, so the slice begins kBegin steps into it. The offset
        // is widened to 64 bits before multiplying, as large weights could overflow an int.
        const float* slice = packed + (std::int64_t(panel) * p.k + kBegin) * packedPanelColumns;
        packedTileFloat(x + std::int64_t(row) * p.k + kBegin, p.k, rows, slice, kCount,
                        p.y + std::int64_t(row) * p.n + panel * packedPanelColumns, p.n, kBegin > 0);
    });
}

void multiplyBfloat16(const Product& p, const float* x, const std::uint16_t* packed)
{
    // The inputs rounded once per call; the tiles read them as pairs.
    std::vector<std::uint16_t> rounded(std::size_t(p.m) * std::size_t(p.k));
    // Each row is rounded on its own, so its last partial vector must not spill into the next row,
    // which another thread may be writing.
    runTasks(p.m, std::int64_t(p.m) * p.k, [&](int row) {
        roundToBfloat16(x + std::int64_t(row) * p.k, p.k, rounded.data() + std::int64_t(row) * p.k);
    });
    const auto* pairs = reinterpret_cast<const std::uint32_t*>(rounded.data());
    // k has to be even here, or the rows would not begin on a pair; packLinearWeight leaves
    // weights with an odd k plain.
    const int kPairs = p.k / 2;
    Product inPairs = p;
    inPairs.k = kPairs;
    runProduct(inPairs, bfloat16Pairs, [&](int panel, int row, int rows, int pairBegin, int pairCount) {
        const std::uint16_t* slice = packed + (std::int64_t(panel) * kPairs + pairBegin) * 2 * packedPanelColumns;
        packedTileBfloat16(pairs + std::int64_t(row) * kPairs + pairBegin, kPairs, rows, slice, pairCount,
                           p.y + std::int64_t(row) * p.n + panel * packedPanelColumns, p.n, pairBegin > 0);
    });
}

// Transposes within each panel: w[panel · 32 + c][i] goes to step i, column c. With k = 3,
// w[33][2] lands in panel 1 at index (1 · 3 + 2) · 32 + 1 = 161.
mx::array packFloat(const float* w, int n, int k)
{
    std::vector<float> packed(std::size_t(n) * std::size_t(k));
    KernelThreadPool::shared().run(n / packedPanelColumns, [&](int panel) {
        float* out = packed.data() + std::int64_t(panel) * k * packedPanelColumns;
        for (int c = 0; c < packedPanelColumns; ++c) {
            const float* row = w + std::int64_t(panel * packedPanelColumns + c) * k;
            for (int i = 0; i < k; ++i) {
                out[std::int64_t(i) * packedPanelColumns + c] = row[i];
            }
        }
    });
    // The array copies the values, so the local vector may go.
    return mx::array(packed.data(), { n / packedPanelColumns, k, packedPanelColumns }, mx::float32);
}

// Like packFloat, but a step holds two values of k per column, side by side as the dot instruction
// wants them. For c = 1 and q = 2, values 4 and 5 of the row go to 130 and 131 of the panel.
mx::array packBfloat16(const float* w, int n, int k)
{
    std::vector<std::uint16_t> packed(std::size_t(n) * std::size_t(k));
    KernelThreadPool::shared().run(n / packedPanelColumns, [&](int panel) {
        std::uint16_t* out = packed.data() + std::int64_t(panel) * k * packedPanelColumns;
        std::vector<std::uint16_t> row(static_cast<std::size_t>(k));
        for (int c = 0; c < packedPanelColumns; ++c) {
            roundToBfloat16(w + std::int64_t(panel * packedPanelColumns + c) * k, k, row.data());
            for (int q = 0; q < k / 2; ++q) {
                out[std::int64_t(q) * 2 * packedPanelColumns + 2 * c] = row[std::size_t(2 * q)];
                out[std::int64_t(q) * 2 * packedPanelColumns + 2 * c + 1] = row[std::size_t(2 * q + 1)];
            }
        }
    });
    return mx::array(packed.data(), { n / packedPanelColumns, k / 2, 2 * packedPanelColumns }, mx::uint16);
}

} // namespace

// Tasks must not depend on each other's order; only the serial path runs them in sequence.
void runTasks(int count, std::int64_t work, const std::function<void(int)>& task)
{
    // 524288 operations: rounding 255 rows of 2048 stays on the calling thread, 256 rows go to the
    // pool.
    constexpr std::int64_t serialWork = 1 << 19;
    if (work < serialWork) {
        for (int i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    KernelThreadPool::shared().run(count, task);
}

bool packedLinearAvailable(LinearPrecision precision)
{
    // AVX512DQ is asked for separately because the tiles are compiled with it enabled.
    if (activePath() != KernelPath::avx512 || !__builtin_cpu_supports("avx512dq")) {
        return false;
    }
    return precision == LinearPrecision::float32 || __builtin_cpu_supports("avx512bf16");
}

mx::array packLinearWeight(const mx::array& weight, LinearPrecision precision)
{
    // The dimension check comes before the shapes are read. A weight with 48 outputs, for example,
    // stays plain because 48 is not a multiple of 32.
    if (!packedLinearAvailable(precision) || weight.ndim() != 2 || weight.size() == 0 ||
        weight.shape(0) % packedPanelColumns != 0 || (precision == LinearPrecision::bfloat16 && weight.shape(1) % 2)) {
        return weight;
    }
    // The packers index raw memory as w + row · k, so the weight must be row-major without
    // strides, and evaluated before its data is read.
    auto plain = mx::contiguous(mx::astype(weight, mx::float32));
    mx::eval(plain);
    const int n = weight.shape(0), k = weight.shape(1);
    return precision == LinearPrecision::float32 ? packFloat(plain.data<float>(), n, k)
                                                 : packBfloat16(plain.data<float>(), n, k);
}

// Judged by rank, dtype and last axis alone, so any float32 array [.., .., 32] passes. A plain
// weight has two axes and cannot be mistaken for a packed one.
bool isPackedLinearWeight(const mx::array& weight)
{
    return weight.ndim() == 3 && ((weight.dtype() == mx::float32 && weight.shape(2) == packedPanelColumns) ||
                                  (weight.dtype() == mx::uint16 && weight.shape(2) == 2 * packedPanelColumns));
}

void packedProduct(const float* x, int m, const mx::array& packed, float* y)
{
    // Bias and activation keep their defaults, so runProduct leaves the bare sums in y.
    Product p;
    p.m = m;
    p.n = packed.shape(0) * packedPanelColumns;
    p.y = y;
    if (packed.dtype() == mx::uint16) {
        p.k = packed.shape(1) * 2;
        multiplyBfloat16(p, x, packed.data<std::uint16_t>());
    } else {
        p.k = packed.shape(1);
        multiplyFloat(p, x, packed.data<float>());
    }
}

mx::array linearProduct(const mx::array& x, const mx::array& weight, const mx::array* bias, LinearActivation activation)
{
    if (!isPackedLinearWeight(weight)) {
        auto y = mx::matmul(x, mx::transpose(weight));
        if (bias) {
            y = mx::add(y, *bias);
        }
        return activation == LinearActivation::silu ? mx::multiply(y, mx::sigmoid(y)) : y;
    }
    const bool halves = weight.dtype() == mx::uint16;
    const int n = weight.shape(0) * packedPanelColumns;
    const int k = halves ? weight.shape(1) * 2 : weight.shape(1);
    // Checked before the kernel is queued, since the kernel trusts k and n when it indexes raw
    // memory. The bias is judged by element count, so [1, n] passes too.
    if (x.ndim() == 0 || x.shape(-1) != k || (bias && int(bias->size()) != n)) {
        throw std::invalid_argument("linearProduct: the input's width or the bias does not fit the weight");
    }
    const auto stream = kernelStream();
    // The kernel takes inputs by position: x, weight, then the bias if there is one, which it
    // detects from the number of inputs.
    std::vector<mx::array> inputs { mx::contiguous(mx::astype(x, mx::float32), false, stream), weight };
    if (bias) {
        inputs.push_back(mx::contiguous(mx::astype(*bias, mx::float32), false, stream));
    }
    auto shape = x.shape();
    shape.back() = n;
    return runKernel("CorvanePackedLinear", std::move(shape), mx::float32, std::move(inputs),
                     [halves, activation, n, k](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         Product p;
                         p.k = k;
                         p.n = n;
                         // All leading axes fold into rows: x of [2, 10, k] gives m = 20.
                         p.m = int(in[0].size() / std::size_t(k));
                         p.y = out[0].data<float>();
                         p.bias = in.size() > 2 ? in[2].data<float>() : nullptr;
                         p.activation = activation;
                         if (p.m == 0) {
                             return;
                         }
                         if (halves) {
                             multiplyBfloat16(p, in[0].data<float>(), in[1].data<std::uint16_t>());
                         } else {
                             multiplyFloat(p, in[0].data<float>(), in[1].data<float>());
                         }
                     });
}

} // namespace corvane::kernels
