#include "Engine/Kernels/FloatLinear.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/FloatLinearPaths.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/VectorMath.h"

#include <mlx/ops.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>
#include <cstdint>
#include <optional>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Weight rows one task reads at most, and at least (a short matrix is cut finer, so that a
//! step's 384-row products still give every thread a share).
constexpr int largestColumnsPerTask = 64;
constexpr int smallestColumnsPerTask = 16;
//! Tasks per thread a job aims for, so that a thread slowed by others leaves less behind.
constexpr int tasksPerThread = 3;

//! Columns per task for a job of `columns` weight rows in all over `threads` threads: a
//! multiple of 16 between the bounds above. Each output is summed alike whatever the split.
int columnsPerTask(int columns, int threads)
{
    const int wanted = (columns + tasksPerThread * threads - 1) / (tasksPerThread * threads);
    return std::clamp((wanted + 15) / 16 * 16, smallestColumnsPerTask, largestColumnsPerTask);
}

//! The path for float16 weights: AVX2's needs F16C as well.
KernelPath halfPath()
{
    static const bool f16c = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("f16c") != 0;
    }();
    const auto path = activePath();
    return path == KernelPath::avx2 && !f16c ? KernelPath::scalar : path;
}

//! Rows [first, last) of W against the m ≤ 4 rows of x, on the path for W's type.
void rowsOnPath(KernelPath path, const float* x, int m, int k, const mx::array& weight, int first, int last,
                const float* bias, float* y, int n)
{
    if (weight.dtype() == mx::float16) {
        const auto* w = reinterpret_cast<const std::uint16_t*>(weight.data<mx::float16_t>());
        switch (path) {
        case KernelPath::avx512:
            return halfRowsAvx512(x, m, k, w, first, last, bias, y, n);
        case KernelPath::avx2:
            return halfRowsAvx2(x, m, k, w, first, last, bias, y, n);
        case KernelPath::scalar:
            return halfRowsScalar(x, m, k, w, first, last, bias, y, n);
        }
    }
    const float* w = weight.data<float>();
    switch (path) {
    case KernelPath::avx512:
        return floatRowsAvx512(x, m, k, w, first, last, bias, y, n);
    case KernelPath::avx2:
        return floatRowsAvx2(x, m, k, w, first, last, bias, y, n);
    case KernelPath::scalar:
        return floatRowsScalar(x, m, k, w, first, last, bias, y, n);
    }
}

void multiply(const mx::array& x, const mx::array& weight, const float* bias, mx::array& out)
{
    const int k = x.shape(-1);
    floatLinearInto(x.data<float>(), int(x.size() / std::size_t(k)), weight, bias, out.data<float>());
}

//! An IEEE half (raw bits) as a float, subnormals, infinities and NaN included.
float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0) {
        const float magnitude = std::ldexp(float(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    const std::uint32_t bits = exponent == 0x1F ? sign | 0x7F800000u | (mantissa << 13)
                                                : sign | ((exponent + 112u) << 23) | (mantissa << 13);
    return std::bit_cast<float>(bits);
}

mx::array run(const mx::array& x, const mx::array& weight, const std::optional<mx::array>& bias)
{
    const bool covered = x.ndim() >= 1 && weight.ndim() == 2 && x.dtype() == mx::float32 &&
                         (weight.dtype() == mx::float32 || weight.dtype() == mx::float16) &&
                         x.shape(-1) == weight.shape(1) && x.size() > 0 &&
                         x.size() / std::size_t(x.shape(-1)) <= std::size_t(floatLinearLargestRows) &&
                         (!bias || (bias->dtype() == mx::float32 && bias->ndim() == 1 && bias->shape(0) == weight.shape(0)));
    if (!covered || usingMlxOperations()) {
        // float16 weights widen to the input's type (MLX's float16 product would round).
        const auto& w = weight.dtype() == mx::float16 && x.dtype() == mx::float32 ? mx::astype(weight, mx::float32) : weight;
        auto product = mx::matmul(x, mx::transpose(w));
        return bias ? mx::add(product, *bias) : product;
    }
    const auto stream = kernelStream();
    auto shape = x.shape();
    shape.back() = weight.shape(0);
    std::vector<mx::array> inputs { mx::contiguous(x, false, stream), mx::contiguous(weight, false, stream) };
    if (bias) {
        inputs.push_back(mx::contiguous(*bias, false, stream));
    }
    return runKernel("CorvaneFloatLinear", std::move(shape), mx::float32, std::move(inputs),
                     [](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         multiply(in[0], in[1], in.size() > 2 ? in[2].data<float>() : nullptr, out[0]);
                     });
}

} // namespace

void floatRowsScalar(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                     int n)
{
    for (int c = first; c < last; ++c) {
        const float* wc = w + std::int64_t(c) * k;
        for (int r = 0; r < m; ++r) {
            y[std::int64_t(r) * n + c] = dotProduct(x + std::int64_t(r) * k, wc, k) + (bias ? bias[c] : 0.0f);
        }
    }
}

void halfRowsScalar(const float* x, int m, int k, const std::uint16_t* w, int first, int last, const float* bias,
                    float* y, int n)
{
    std::vector<float> row(static_cast<std::size_t>(k));
    for (int c = first; c < last; ++c) {
        for (int i = 0; i < k; ++i) row[std::size_t(i)] = halfToFloat(w[std::int64_t(c) * k + i]);
        for (int r = 0; r < m; ++r) {
            y[std::int64_t(r) * n + c] = dotProduct(x + std::int64_t(r) * k, row.data(), k) + (bias ? bias[c] : 0.0f);
        }
    }
}

void floatLinearInto(const float* x, int m, const mx::array& weight, const float* bias, float* y)
{
    floatLinearsInto(x, m, { FloatProduct { &weight, bias, y } });
}

void floatLinearsInto(const float* x, int m, const std::vector<FloatProduct>& products)
{
    if (products.empty()) {
        return;
    }
    const int k = products.front().weight->shape(1);
    int columns = 0;
    for (const auto& p : products) columns += p.weight->shape(0);
    auto& pool = KernelThreadPool::shared();
    const int perTask = columnsPerTask(columns, pool.threads());
    // task t of the job belongs to the product whose range of task indices holds it
    std::vector<int> firstTask { 0 };
    for (const auto& p : products) {
        firstTask.push_back(firstTask.back() + (p.weight->shape(0) + perTask - 1) / perTask);
    }
    // one job: every block of rows against every run of columns
    const int rowBlocks = (m + floatLinearLargestRows - 1) / floatLinearLargestRows;
    const int columnTasks = firstTask.back();
    pool.run(rowBlocks * columnTasks, [&](int job) {
        const int task = job % columnTasks, row = (job / columnTasks) * floatLinearLargestRows;
        const int rows = std::min(floatLinearLargestRows, m - row);
        const float* xs = x + std::int64_t(row) * k;
        const auto which = std::size_t(std::upper_bound(firstTask.begin(), firstTask.end(), task) - firstTask.begin() - 1);
        const auto& p = products[which];
        const int n = p.weight->shape(0);
        const int first = (task - firstTask[which]) * perTask;
        const auto path = p.weight->dtype() == mx::float16 ? halfPath() : activePath();
        const int last = std::min(n, first + perTask);
        rowsOnPath(path, xs, rows, k, *p.weight, first, last, p.bias, p.y + std::int64_t(row) * n, n);
        if (p.gelu) {
            // a task starts on a multiple of 16 columns: every output takes the vector lanes it
            // takes in a whole row
            for (int r = 0; r < rows; ++r) {
                float* y = p.y + std::int64_t(row + r) * n + first;
                geluRow(y, nullptr, y, last - first);
            }
        }
    });
}

mx::array floatLinear(const mx::array& x, const mx::array& weight, const mx::array& bias)
{
    return run(x, weight, bias);
}

mx::array floatLinear(const mx::array& x, const mx::array& weight) { return run(x, weight, std::nullopt); }

} // namespace corvane::kernels
