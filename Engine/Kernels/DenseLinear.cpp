/*
 * Multiplies x by the transposed weight, either through MLX's matmul or, for up to four float32
 * rows, through a kernel of plain dot products. The kernel splits its work by output column, which
 * is a row of the weight, so tasks read separate blocks of the weight and write separate elements
 * without locking.
 */
#include "Engine/Kernels/DenseLinear.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/VectorMath.h"

#include <mlx/ops.h>

#include <algorithm>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Rows of x our kernel takes; beyond this a blocked product (the BLAS) wins.
constexpr int largestRows = 4;
constexpr int columnsPerTask = 64;

// Both inputs must be row-contiguous, as they are indexed by raw pointer. Leading dimensions of x
// are flattened into m rows: [1, 3, k] gives m = 3.
void multiply(const mx::array& x, const mx::array& weight, mx::array& out)
{
    const int k = x.shape(-1);
    const int m = int(x.size() / std::size_t(k));
    const int n = weight.shape(0);
    const float* xs = x.data<float>();
    const float* ws = weight.data<float>();
    float* ys = out.data<float>();
    // Rounds up so that the last task takes the remainder: n = 150 gives 3 tasks, columns 0 to 63,
    // 64 to 127 and 128 to 149. The lambda captures locals by reference, so run() must not return
    // before the tasks finish.
    KernelThreadPool::shared().run((n + columnsPerTask - 1) / columnsPerTask, [&](int task) {
        const int end = std::min(n, (task + 1) * columnsPerTask);
        for (int c = task * columnsPerTask; c < end; ++c) {
            const float* row = ws + std::int64_t(c) * k;
            // The rows of x are the inner loop so that one weight row serves all of them while it
            // is still in cache.
            for (int r = 0; r < m; ++r) {
                ys[std::int64_t(r) * n + c] = dotProduct(xs + std::int64_t(r) * k, row, k);
            }
        }
    });
}

} // namespace

mx::array denseLinear(const mx::array& x, const mx::array& weight)
{
    // The order matters: the ranks are tested before the shapes are read, and x.size() > 0 guards
    // the division by the last dimension.
    const bool covered = x.ndim() >= 1 && weight.ndim() == 2 && x.dtype() == mx::float32 &&
                         weight.dtype() == mx::float32 && x.shape(-1) == weight.shape(1) && x.size() > 0 &&
                         x.size() / std::size_t(x.shape(-1)) <= std::size_t(largestRows);
    if (!covered || usingMlxOperations()) {
        return mx::matmul(x, mx::transpose(weight));
    }
    const auto stream = kernelStream();
    auto shape = x.shape();
    // Only the last dimension changes, from k to n: [1, 3, k] becomes [1, 3, n].
    shape.back() = weight.shape(0);
    return runKernel("CorvaneDenseLinear", std::move(shape), mx::float32,
                     { mx::contiguous(x, false, stream), dense(weight) },
                     [](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         multiply(in[0], in[1], out[0]);
                     });
}

} // namespace corvane::kernels
