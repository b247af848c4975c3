#include "Engine/Kernels/QuantizedMatmul.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/QuantizedBlocks.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Activation rows a task quantizes, and the tile of activation rows × weight rows it multiplies.
constexpr int quantizeRowsPerTask = 16;
constexpr int tileRows = 64;
constexpr int decodeTileColumns = 16;
constexpr int prefillTileColumns = 64;

using DotKernel = void (*)(const QuantizedActivations&, int, int, const QuantizedWeightRows&, float*, int);

//! The kernel of the active path and the most activation rows it takes at once.
std::pair<DotKernel, int> dotKernel()
{
    switch (activePath()) {
    case KernelPath::avx512:
        return { quantizedDotAvx512, 8 };
    case KernelPath::avx2:
        return { quantizedDotAvx2, 4 };
    case KernelPath::scalar:
        break;
    }
    return { quantizedDotScalar, 4 };
}

//! Quantizes one row of k floats in groups of 64 into `q`, `scale` and `sum` (the layout of
//! QuantizedActivations; 4-bit weights take each group's even elements first).
void quantizeRow(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum)
{
    for (int g = 0; g < k / quantGroup; ++g) {
        const float* xg = x + g * quantGroup;
        float largest = 0.0f;
        float total = 0.0f;
        for (int j = 0; j < quantGroup; ++j) {
            largest = std::max(largest, std::fabs(xg[j]));
            total += xg[j];
        }
        const float d = largest / 127.0f;
        const float inverse = d > 0.0f ? 1.0f / d : 0.0f;
        std::int8_t* qg = q + g * quantGroup;
        for (int j = 0; j < quantGroup; ++j) {
            const int at = bits == 4 ? (j % 2) * (quantGroup / 2) + j / 2 : j;
            qg[at] = std::int8_t(std::lrint(xg[j] * inverse));
        }
        scale[g] = d;
        sum[g] = total;
    }
}

struct Operands {
    mx::array x, weight, scales, biases;
};

void multiply(const Operands& in, mx::array& out, int bits)
{
    const int k = in.x.shape(-1);
    const int m = int(in.x.size() / std::size_t(k));
    const int n = in.weight.shape(0);
    const int groups = k / quantGroup;
    auto& pool = KernelThreadPool::shared();

    // Scratch kept by the thread (MLX's stream thread) from one product to the next.
    // (Named through references: inside the tasks a thread_local name means the worker's own.)
    thread_local std::vector<std::int8_t> qScratch;
    thread_local std::vector<float> scaleScratch, sumScratch;
    auto& q = qScratch;
    auto& xScale = scaleScratch;
    auto& xSum = sumScratch;
    q.resize(std::size_t(m) * std::size_t(k));
    xScale.resize(std::size_t(m) * std::size_t(groups));
    xSum.resize(xScale.size());
    pool.run((m + quantizeRowsPerTask - 1) / quantizeRowsPerTask, [&](int task) {
        thread_local std::vector<float> row;
        row.resize(std::size_t(k));
        const int end = std::min(m, (task + 1) * quantizeRowsPerTask);
        for (int r = task * quantizeRowsPerTask; r < end; ++r) {
            readFloats(in.x, std::int64_t(r) * k, k, row.data());
            quantizeRow(row.data(), k, bits, q.data() + std::int64_t(r) * k, xScale.data() + std::int64_t(r) * groups,
                        xSum.data() + std::int64_t(r) * groups);
        }
    });
    const QuantizedActivations activations { q.data(), xScale.data(), xSum.data(), k };

    std::vector<float> staged;
    float* result = nullptr;
    if (out.dtype() == mx::float32) {
        result = out.data<float>();
    } else {
        staged.resize(std::size_t(m) * std::size_t(n));
        result = staged.data();
    }

    // A decode product is short: a few tasks per thread keep the hand-over cost small while
    // still balancing a thread that starts late.
    const int columns = m > 4 ? prefillTileColumns
                              : std::max(decodeTileColumns, (n / (4 * pool.threads()) + 15) / 16 * 16);
    const int columnTiles = (n + columns - 1) / columns;
    const int rowTiles = (m + tileRows - 1) / tileRows;
    const int rowBytes = k * bits / 8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.weight.data<std::uint32_t>());
    const auto [kernel, rowsPerPass] = dotKernel();
    const ScaleType type = in.scales.dtype() == mx::float32  ? ScaleType::f32
                           : in.scales.dtype() == mx::bfloat16 ? ScaleType::bf16
                                                               : ScaleType::f16;
    pool.run(columnTiles * rowTiles, [&](int task) {
        const int n0 = (task % columnTiles) * columns;
        const int count = std::min(columns, n - n0);
        const int m0 = (task / columnTiles) * tileRows;
        const int m1 = std::min(m, m0 + tileRows);
        const std::int64_t first = std::int64_t(n0) * groups * std::int64_t(in.scales.itemsize());
        const QuantizedWeightRows rows { bytes + std::int64_t(n0) * rowBytes,
                                         rowBytes,
                                         count,
                                         in.scales.data<std::uint8_t>() + first,
                                         in.biases.data<std::uint8_t>() + first,
                                         type,
                                         bits };
        for (int r = m0; r < m1; r += rowsPerPass) {
            kernel(activations, r, std::min(rowsPerPass, m1 - r), rows, result + std::int64_t(r) * n + n0, n);
        }
    });
    if (!staged.empty()) {
        writeFloats(staged.data(), std::int64_t(staged.size()), out, 0);
    }
}

//! Why our kernel does not cover these operands, or nullptr when it does.
const char* uncovered(const mx::array& x, const mx::array& w, const mx::array& scales, const mx::array& biases,
                      int groupSize, int bits)
{
    if (groupSize != quantGroup || (bits != 4 && bits != 8)) {
        return "only 4 and 8 bits in groups of 64";
    }
    if (x.ndim() < 1 || w.ndim() != 2 || w.dtype() != mx::uint32) {
        return "the weights are not a packed matrix";
    }
    const int k = x.shape(-1);
    if (!isKernelFloat(x.dtype()) || !isKernelFloat(scales.dtype()) || biases.dtype() != scales.dtype()) {
        return "an operand is not a float type, or the scales and biases differ in type";
    }
    if (k % quantGroup != 0 || std::int64_t(w.shape(1)) * 32 / bits != k ||
        scales.shape() != mx::Shape { w.shape(0), k / quantGroup } || biases.shape() != scales.shape()) {
        return "the shapes do not match the packed layout";
    }
    if (x.size() == 0) {
        return "an empty input";
    }
    return nullptr;
}

} // namespace

bool quantizedMatmulCovers(const mx::array& x, const mx::array& weight, const mx::array& scales,
                           const mx::array& biases, int groupSize, int bits)
{
    return uncovered(x, weight, scales, biases, groupSize, bits) == nullptr;
}

mx::array quantizedMatmul(const mx::array& x, const mx::array& weight, const mx::array& scales,
                          const mx::array& biases, int groupSize, int bits)
{
    if (usingMlxOperations()) {
        return mx::quantized_matmul(x, weight, scales, biases, /*transpose=*/true, groupSize, bits);
    }
    if (const char* reason = uncovered(x, weight, scales, biases, groupSize, bits)) {
        noteFallback("quantized matmul", reason);
        return mx::quantized_matmul(x, weight, scales, biases, /*transpose=*/true, groupSize, bits);
    }
    const auto stream = kernelStream();
    auto shape = x.shape();
    shape.back() = weight.shape(0);
    return runKernel("CorvaneQuantizedMatmul", std::move(shape), x.dtype(),
                     { mx::contiguous(x, false, stream), dense(weight),
                       dense(scales), dense(biases) },
                     [bits](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         multiply(Operands { in[0], in[1], in[2], in[3] }, out[0], bits);
                     });
}

} // namespace corvane::kernels
