/*
 * Computes softmax along the last axis. Non-empty float32 input becomes a kernel in which
 * softmaxRows hands blocks of rows to the thread pool; the rest goes to MLX.
 */
#include "Engine/Kernels/Softmax.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cstring>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! About 64 K elements a task: enough to pay for the hand-over, small enough to balance.
int rowsPerTask(int width) { return std::max(1, 65536 / std::max(1, width)); }

void softmaxRows(const mx::array& x, mx::array& out)
{
    const int width = x.shape(-1);
    const int rows = int(x.size() / std::size_t(width));
    // Width 1000 gives 65 rows a task, so 200 rows make 4 tasks, the last with 5 rows. A width
    // above 65536 gives one row a task.
    const int perTask = rowsPerTask(width);
    const float* in = x.data<float>();
    float* ys = out.data<float>();
    KernelThreadPool::shared().run((rows + perTask - 1) / perTask, [&](int task) {
        for (int r = task * perTask; r < std::min(rows, (task + 1) * perTask); ++r) {
            float* row = ys + std::int64_t(r) * width;
            // softmaxRow works in place, so the row is copied to the output first and the input
            // stays untouched.
            std::memcpy(row, in + std::int64_t(r) * width, sizeof(float) * std::size_t(width));
            softmaxRow(row, width);
        }
    });
}

} // namespace

mx::array softmax(const mx::array& x)
{
    const bool covered = x.ndim() >= 1 && x.size() > 0 && x.dtype() == mx::float32;
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("softmax", "the array is empty or not float32");
        }
        // The last argument asks for MLX's precise mode, which computes narrower floats in higher
        // precision.
        return mx::softmax(x, std::vector<int> { -1 }, true);
    }
    const auto stream = kernelStream();
    return runKernel("CorvaneSoftmax", x.shape(), mx::float32, { mx::contiguous(x, false, stream) },
                     [](const std::vector<mx::array>& in, std::vector<mx::array>& out) { softmaxRows(in[0], out[0]); });
}

} // namespace corvane::kernels
