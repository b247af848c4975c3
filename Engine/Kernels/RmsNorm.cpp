/*
 * Divides each row of an array's last axis by its root mean square and multiplies it by a weight
 * vector. rmsNorm first decides the path: input that is not a plain row norm, or a run set to MLX
 * operations, goes to mx::fast::rms_norm. The rest becomes a kernel whose callback, normalise,
 * shares blocks of rows among the pool's threads. Each row passes through a float32 buffer, where
 * normaliseRow works in place.
 */
#include "Engine/Kernels/RmsNorm.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/VectorMath.h"

#include <mlx/fast.h>
#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

// 70 rows give (70 + 31) / 32 = 3 tasks, of 32, 32 and 6 rows.
constexpr int rowsPerTask = 32;

void normalise(const mx::array& x, const mx::array& weight, float eps, mx::array& out)
{
    const int d = x.shape(-1);
    const int rows = int(x.size() / std::size_t(d));
    std::vector<float> w(static_cast<std::size_t>(d));
    // Converted once before the tasks start; they share it and only read it.
    readFloats(weight, 0, d, w.data());
    KernelThreadPool::shared().run((rows + rowsPerTask - 1) / rowsPerTask, [&](int task) {
        std::vector<float> row(static_cast<std::size_t>(d));
        for (int r = task * rowsPerTask; r < std::min(rows, (task + 1) * rowsPerTask); ++r) {
            readFloats(x, std::int64_t(r) * d, d, row.data());
            normaliseRow(row.data(), w.data(), d, eps);
            writeFloats(row.data(), d, out, std::int64_t(r) * d);
        }
    });
}

} // namespace

void normaliseRow(float* row, const float* weight, int d, float eps)
{
    // eps sits inside the root, so with a positive eps a row of zeros stays zero instead of
    // becoming NaN.
    const float scale = 1.0f / std::sqrt(dotProduct(row, row, d) / float(d) + eps);
    for (int i = 0; i < d; ++i) {
        row[i] = row[i] * scale * weight[i];
    }
}

mx::array rmsNorm(const mx::array& x, const mx::array& weight, float eps)
{
    // The size test also keeps a last axis of 0 away from the division in normalise.
    const bool covered = x.ndim() >= 1 && x.size() > 0 && isKernelFloat(x.dtype()) && isKernelFloat(weight.dtype()) &&
                         weight.ndim() == 1 && weight.shape(0) == x.shape(-1);
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("rms norm", "the shapes or types are not a row norm");
        }
        return mx::fast::rms_norm(x, weight, eps);
    }
    const auto stream = kernelStream();
    // Row r must start at element r · d, hence the row-major contiguous copy of x.
    return runKernel("CorvaneRmsNorm", x.shape(), x.dtype(),
                     { mx::contiguous(x, false, stream), dense(weight) },
                     [eps](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         normalise(in[0], in[1], eps, out[0]);
                     });
}

} // namespace corvane::kernels
