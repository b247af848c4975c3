#include "Engine/Kernels/QuantizedMatmul.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/QuantizedBlocks.h"
#include "Engine/Kernels/RmsNorm.h"
#include "Engine/Kernels/SwiGlu.h"

#include <mlx/ops.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

QuantizedDot activeQuantizedDot()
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

QuantizedTile activeQuantizedTile()
{
    switch (activePath()) {
    case KernelPath::avx512:
        return quantizedTileAvx512;
    case KernelPath::avx2:
        return quantizedTileAvx2;
    case KernelPath::scalar:
        break;
    }
    return nullptr;
}

void quantizeActivationRow(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum)
{
    switch (activePath()) {
    case KernelPath::avx512:
        return quantizeActivationRowAvx512(x, k, bits, q, scale, sum);
    case KernelPath::avx2:
        return quantizeActivationRowAvx2(x, k, bits, q, scale, sum);
    case KernelPath::scalar:
        break;
    }
    quantizeActivationRowScalar(x, k, bits, q, scale, sum);
}

namespace {

//! Activation rows a task quantizes, and the tile of activation rows × weight rows it multiplies.
constexpr int quantizeRowsPerTask = 16;
constexpr int decodeTileRows = 64;
constexpr int prefillTileRows = 312; //!< at most: each tile unpacks its weights once for all its rows
constexpr int decodeTileColumns = 16;
//! One unpacking of the AVX-512 matrix kernel (64 and 128 measured slower on 8 threads).
constexpr int prefillTileColumns = 32;

//! One packed weight matrix as the kernels read it.
struct PackedMatrix {
    const std::uint8_t* bytes = nullptr;
    const std::uint8_t* scales = nullptr;
    const std::uint8_t* biases = nullptr;
    std::int64_t scaleBytes = 0; //!< bytes of one scale
    ScaleType type = ScaleType::f32;
    int n = 0, k = 0, bits = 4;

    PackedMatrix(const mx::array& weight, const mx::array& s, const mx::array& b, int bits)
        : bytes(reinterpret_cast<const std::uint8_t*>(weight.data<std::uint32_t>())),
          scales(s.data<std::uint8_t>()),
          biases(b.data<std::uint8_t>()),
          scaleBytes(std::int64_t(s.itemsize())),
          type(s.dtype() == mx::float32    ? ScaleType::f32
               : s.dtype() == mx::bfloat16 ? ScaleType::bf16
                                           : ScaleType::f16),
          n(weight.shape(0)),
          k(weight.shape(1) * 32 / bits),
          bits(bits)
    {
    }

    //! Rows n0 … n0+count-1.
    QuantizedWeightRows rows(int n0, int count) const
    {
        const int rowBytes = k * bits / 8;
        const std::int64_t first = std::int64_t(n0) * (k / quantGroup) * scaleBytes;
        return { bytes + std::int64_t(n0) * rowBytes, rowBytes, count, scales + first, biases + first, type, bits };
    }
};

//! The m rows of x, quantized over the pool into scratch kept by the calling thread (MLX's
//! stream thread) from one product to the next.
//! With `norm`, each row is RMS-normalised by it first (its weight, and eps).
QuantizedActivations quantizeActivations(const mx::array& input, int m, int k, int bits,
                                         const std::pair<const mx::array*, float>& norm = { nullptr, 0.0f })
{
    const auto x = rowMajor(input);
    const int groups = k / quantGroup;
    std::vector<float> normWeight;
    if (norm.first) {
        normWeight.resize(std::size_t(k));
        readFloats(*norm.first, 0, k, normWeight.data());
    }
    // (Named through references: inside the tasks a thread_local name means the worker's own.)
    thread_local std::vector<std::int8_t> qScratch;
    thread_local std::vector<float> scaleScratch, sumScratch;
    auto& q = qScratch;
    auto& xScale = scaleScratch;
    auto& xSum = sumScratch;
    q.resize(std::size_t(m) * std::size_t(k));
    xScale.resize(std::size_t(m) * std::size_t(groups));
    xSum.resize(xScale.size());
    KernelThreadPool::shared().run((m + quantizeRowsPerTask - 1) / quantizeRowsPerTask, [&](int task) {
        thread_local std::vector<float> row;
        row.resize(std::size_t(k));
        const int end = std::min(m, (task + 1) * quantizeRowsPerTask);
        for (int r = task * quantizeRowsPerTask; r < end; ++r) {
            readFloats(x, std::int64_t(r) * k, k, row.data());
            if (!normWeight.empty()) {
                normaliseRow(row.data(), normWeight.data(), k, norm.second);
            }
            quantizeActivationRow(row.data(), k, bits, q.data() + std::int64_t(r) * k, xScale.data() + std::int64_t(r) * groups,
                        xSum.data() + std::int64_t(r) * groups);
        }
    });
    return { q.data(), xScale.data(), xSum.data(), k };
}

//! A tile of the product: activation rows m0 … m1-1 against weight rows n0 … n0+count-1.
struct Tile {
    int m0, m1, n0, count;
    bool prefill; //!< part of a product of more rows than a decode step's (the matrix kernel's)
};

//! Whether an m-row product is a prefill's: cut into square tiles and run by the matrix kernel.
bool isPrefill(int m) { return m > 4; }

//! Runs `body` on every tile of an m × n product over the pool. A decode product is short: a
//! few tasks per thread keep the hand-over cost small while still balancing a late thread.
//! The width of the column tiles of an m × n product.
int tileColumns(int m, int n)
{
    return isPrefill(m) ? prefillTileColumns
                        : std::max(decodeTileColumns, (n / (4 * KernelThreadPool::shared().threads()) + 15) / 16 * 16);
}

//! The activation rows of an m-row product's tiles. A prefill's rows go in as few tiles as
//! still give every thread a couple of them, since each tile unpacks its weights once for all
//! its rows (its results do not depend on the cut).
int tileRows(int m, int columnTiles)
{
    if (!isPrefill(m)) {
        return decodeTileRows;
    }
    const int threads = KernelThreadPool::shared().threads();
    int rowTiles = (m + prefillTileRows - 1) / prefillTileRows;
    while (columnTiles * rowTiles < 2 * threads && m / (rowTiles + 1) >= 16) {
        ++rowTiles;
    }
    // Whole passes of the kernels (6 rows for the matrix kernels, 4 for the dot kernels).
    return ((m + rowTiles - 1) / rowTiles + 11) / 12 * 12;
}

template <class Body>
void forTiles(int m, int n, const Body& body)
{
    auto& pool = KernelThreadPool::shared();
    const int columns = tileColumns(m, n);
    const int columnTiles = (n + columns - 1) / columns;
    const int rows = tileRows(m, columnTiles);
    const int rowTiles = (m + rows - 1) / rows;
    pool.run(columnTiles * rowTiles, [&](int task) {
        const int n0 = (task % columnTiles) * columns;
        const int m0 = (task / columnTiles) * rows;
        body(Tile { m0, std::min(m, m0 + rows), n0, std::min(columns, n - n0), isPrefill(m) });
    });
}

//! out[r · ldo + c] for the tile's rows r (from m0) and columns c (from 0): x · Wᵀ.
void multiplyTile(const QuantizedActivations& x, const PackedMatrix& w, const Tile& tile, float* out, int ldo)
{
    const QuantizedWeightRows rows = w.rows(tile.n0, tile.count);
    if (tile.prefill) {
        if (const auto matrix = activeQuantizedTile()) {
            return matrix(x, tile.m0, tile.m1 - tile.m0, rows, out, ldo);
        }
    }
    const auto [kernel, rowsPerPass] = activeQuantizedDot();
    for (int r = tile.m0; r < tile.m1; r += rowsPerPass) {
        kernel(x, r, std::min(rowsPerPass, tile.m1 - r), rows, out + std::int64_t(r - tile.m0) * ldo, ldo);
    }
}

//! Maps the pages of a fresh output in one call from this thread before the pool's threads
//! write it: threads that fault in neighbouring pages at once spin on their page table's lock
//! (up to a third of an 8-thread prefill's samples). Memory the allocator hands out again is
//! mapped already and costs a walk of its page tables; a kernel without the call loses only
//! the gain.
void mapPages(void* p, std::size_t bytes)
{
    static const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    if (bytes < 64 * page) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
}

//! Where a kernel writes its float results: the output itself when it is float32, else a
//! staging buffer copied into it by finish().
struct FloatOutput {
    mx::array& out;
    std::vector<float> staged;
    float* data = nullptr;

    explicit FloatOutput(mx::array& a) : out(a)
    {
        if (a.dtype() == mx::float32) {
            data = a.data<float>();
            mapPages(data, a.nbytes());
        } else {
            staged.resize(a.size());
            data = staged.data();
        }
    }

    void finish()
    {
        if (!staged.empty()) {
            writeFloats(staged.data(), std::int64_t(staged.size()), out, 0);
        }
    }
};

//! x · Wᵀ, and with `withResidual` in[4] added to it in each tile (float32 only).
void multiply(const std::vector<mx::array>& in, mx::array& out, int bits, bool withResidual = false)
{
    const PackedMatrix w(in[1], in[2], in[3], bits);
    const int m = int(in[0].size() / std::size_t(w.k));
    const auto x = quantizeActivations(in[0], m, w.k, bits);
    FloatOutput result(out);
    const auto residualRows = withResidual ? rowMajor(in[4]) : in[0];
    const float* residual = withResidual ? residualRows.data<float>() : nullptr;
    forTiles(m, w.n, [&](const Tile& tile) {
        float* at = result.data + std::int64_t(tile.m0) * w.n + tile.n0;
        multiplyTile(x, w, tile, at, w.n);
        if (residual) {
            for (int r = tile.m0; r < tile.m1; ++r) {
                const std::int64_t row = std::int64_t(r) * w.n + tile.n0;
                for (int c = 0; c < tile.count; ++c) {
                    result.data[row + c] = residual[row + c] + result.data[row + c];
                }
            }
        }
    });
    result.finish();
}

//! x · Wᵢᵀ for each matrix: one quantization of x, and the tiles of all products (each cut
//! as its product alone would be) handed out together.
void multiplyMany(const std::vector<mx::array>& in, std::vector<mx::array>& out, int bits, std::optional<float> eps)
{
    std::vector<PackedMatrix> ws;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ws.emplace_back(in[1 + 3 * i], in[2 + 3 * i], in[3 + 3 * i], bits);
    }
    const int k = ws.front().k;
    const int m = int(in[0].size() / std::size_t(k));
    const auto x = quantizeActivations(in[0], m, k, bits, { eps ? &in.back() : nullptr, eps.value_or(0.0f) });
    std::vector<FloatOutput> results;
    results.reserve(ws.size());
    struct Piece {
        int matrix;
        Tile tile;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        results.emplace_back(out[i]);
        const int n = ws[i].n;
        const int columns = tileColumns(m, n);
        const int rows = tileRows(m, (n + columns - 1) / columns);
        for (int m0 = 0; m0 < m; m0 += rows) {
            for (int n0 = 0; n0 < n; n0 += columns) {
                const Tile tile { m0, std::min(m, m0 + rows), n0, std::min(columns, n - n0), isPrefill(m) };
                pieces.push_back({ int(i), tile });
            }
        }
    }
    KernelThreadPool::shared().run(int(pieces.size()), [&](int task) {
        const auto& [i, tile] = pieces[std::size_t(task)];
        const auto& w = ws[std::size_t(i)];
        multiplyTile(x, w, tile, results[std::size_t(i)].data + std::int64_t(tile.m0) * w.n + tile.n0, w.n);
    });
    for (auto& r : results) {
        r.finish();
    }
}

//! silu(x · Gᵀ) · (x · Uᵀ): one quantization of x, and each tile's two products meet in the
//! task that made them.
void multiplySwiGlu(const std::vector<mx::array>& in, mx::array& out, int bits, std::optional<float> eps)
{
    const PackedMatrix gate(in[1], in[2], in[3], bits);
    const PackedMatrix up(in[4], in[5], in[6], bits);
    const int m = int(in[0].size() / std::size_t(gate.k));
    const auto x = quantizeActivations(in[0], m, gate.k, bits, { eps ? &in.back() : nullptr, eps.value_or(0.0f) });
    FloatOutput result(out);
    forTiles(m, gate.n, [&](const Tile& tile) {
        thread_local std::vector<float> g, u;
        const std::size_t size = std::size_t(tile.m1 - tile.m0) * std::size_t(tile.count);
        g.resize(size);
        u.resize(size);
        multiplyTile(x, gate, tile, g.data(), tile.count);
        multiplyTile(x, up, tile, u.data(), tile.count);
        for (int r = tile.m0; r < tile.m1; ++r) {
            const std::size_t at = std::size_t(r - tile.m0) * std::size_t(tile.count);
            siluProduct(g.data() + at, u.data() + at, result.data + std::int64_t(r) * gate.n + tile.n0, tile.count);
        }
    });
    result.finish();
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

//! Whether the kernels can apply `norm` to x themselves (else it runs as its own operation).
bool normFusable(const mx::array& x, const RowNorm& norm)
{
    return x.dtype() == mx::float32 && norm.weight.ndim() == 1 && x.ndim() >= 1 && norm.weight.shape(0) == x.shape(-1) &&
           isKernelFloat(norm.weight.dtype());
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
    auto shape = x.shape();
    shape.back() = weight.shape(0);
    return runKernel("CorvaneQuantizedMatmul", std::move(shape), x.dtype(),
                     { x, dense(weight), dense(scales), dense(biases) },
                     [bits](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         multiply(in, out[0], bits);
                     });
}

mx::array quantizedMatmulAdd(const mx::array& x, const mx::array& weight, const mx::array& scales,
                             const mx::array& biases, int groupSize, int bits, const mx::array& residual)
{
    auto shape = x.shape();
    shape.back() = weight.shape(0);
    if (usingMlxOperations() || x.dtype() != mx::float32 || residual.dtype() != mx::float32 ||
        residual.shape() != shape || uncovered(x, weight, scales, biases, groupSize, bits)) {
        return residual + quantizedMatmul(x, weight, scales, biases, groupSize, bits);
    }
    return runKernel("CorvaneQuantizedMatmulAdd", std::move(shape), x.dtype(),
                     { x, dense(weight), dense(scales), dense(biases), residual },
                     [bits](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         multiply(in, out[0], bits, /*withResidual=*/true);
                     });
}

std::vector<mx::array> quantizedMatmuls(const mx::array& x, const std::vector<QuantizedOperand>& ws, int groupSize,
                                        int bits, const std::optional<RowNorm>& norm)
{
    if (norm && (usingMlxOperations() || !normFusable(x, *norm))) {
        return quantizedMatmuls(rmsNorm(x, norm->weight, norm->eps), ws, groupSize, bits);
    }
    const auto mlxWay = [&] {
        std::vector<mx::array> out;
        for (const auto& w : ws) {
            out.push_back(mx::quantized_matmul(x, w.weight, w.scales, w.biases, true, groupSize, bits));
        }
        return out;
    };
    if (usingMlxOperations() || ws.empty()) {
        return mlxWay();
    }
    for (const auto& w : ws) {
        const char* reason = uncovered(x, w.weight, w.scales, w.biases, groupSize, bits);
        if (!reason && w.scales.dtype() != ws.front().scales.dtype()) {
            reason = "the matrices' scales differ in type";
        }
        if (reason) {
            noteFallback("quantized matmuls", reason);
            return norm ? quantizedMatmuls(rmsNorm(x, norm->weight, norm->eps), ws, groupSize, bits) : mlxWay();
        }
    }
    std::vector<mx::Shape> shapes;
    std::vector<mx::array> inputs { x };
    for (const auto& w : ws) {
        auto shape = x.shape();
        shape.back() = w.weight.shape(0);
        shapes.push_back(std::move(shape));
        inputs.push_back(dense(w.weight));
        inputs.push_back(dense(w.scales));
        inputs.push_back(dense(w.biases));
    }
    std::optional<float> eps;
    if (norm) {
        inputs.push_back(dense(norm->weight));
        eps = norm->eps;
    }
    return runKernelOutputs("CorvaneQuantizedMatmuls", std::move(shapes), x.dtype(), std::move(inputs),
                            [bits, eps](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                                multiplyMany(in, out, bits, eps);
                            });
}

mx::array quantizedSwiGlu(const mx::array& x, const QuantizedOperand& gate, const QuantizedOperand& up, int groupSize,
                          int bits, const std::optional<RowNorm>& norm)
{
    if (norm && (usingMlxOperations() || !normFusable(x, *norm))) {
        return quantizedSwiGlu(rmsNorm(x, norm->weight, norm->eps), gate, up, groupSize, bits);
    }
    const auto mlxWay = [&] {
        const auto g = mx::quantized_matmul(x, gate.weight, gate.scales, gate.biases, true, groupSize, bits);
        const auto u = mx::quantized_matmul(x, up.weight, up.scales, up.biases, true, groupSize, bits);
        return g * mx::sigmoid(g) * u;
    };
    if (usingMlxOperations()) {
        return mlxWay();
    }
    const char* reason = uncovered(x, gate.weight, gate.scales, gate.biases, groupSize, bits);
    if (!reason) {
        reason = uncovered(x, up.weight, up.scales, up.biases, groupSize, bits);
    }
    if (!reason && (up.weight.shape() != gate.weight.shape() || up.scales.dtype() != gate.scales.dtype())) {
        reason = "the gate and up projections differ in shape or type";
    }
    if (reason) {
        noteFallback("quantized swiglu", reason);
        return norm ? quantizedSwiGlu(rmsNorm(x, norm->weight, norm->eps), gate, up, groupSize, bits) : mlxWay();
    }
    auto shape = x.shape();
    shape.back() = gate.weight.shape(0);
    std::vector<mx::array> inputs { x, dense(gate.weight), dense(gate.scales),
                                    dense(gate.biases),       dense(up.weight),   dense(up.scales),
                                    dense(up.biases) };
    std::optional<float> eps;
    if (norm) {
        inputs.push_back(dense(norm->weight));
        eps = norm->eps;
    }
    return runKernel("CorvaneQuantizedSwiGlu", std::move(shape), x.dtype(), std::move(inputs),
                     [bits, eps](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         multiplySwiGlu(in, out[0], bits, eps);
                     });
}

} // namespace corvane::kernels
