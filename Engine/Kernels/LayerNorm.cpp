/*
 * Normalises each row along the last axis with a weight and a bias, using a threaded kernel for
 * float32 input and MLX's layer norm otherwise. The kernel flattens all leading axes into rows and
 * hands them out in small groups. Tasks share the inputs and write separate output rows, so they
 * need no locking.
 */
#include "Engine/Kernels/LayerNorm.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Kernels/PackedLinearTiles.h"

#include <mlx/fast.h>
#include <mlx/ops.h>

#include <algorithm>
#include <stdexcept>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Rows one task normalises.
constexpr int rowsPerTask = 8;

} // namespace

mx::array layerNorm(const mx::array& x, const mx::array& weight, const mx::array& bias, float epsilon)
{
    // A scalar gets width 0 and is rejected below with zero-width rows, which also keeps the row
    // count in the kernel from dividing by zero.
    const int width = x.ndim() > 0 ? x.shape(-1) : 0;
    if (width == 0 || int(weight.size()) != width || int(bias.size()) != width) {
        throw std::invalid_argument("layerNorm: the weight or bias does not fit the rows");
    }
    if (!packedLinearAvailable(LinearPrecision::float32) || x.dtype() != mx::float32) {
        return mx::fast::layer_norm(x, weight, bias, epsilon);
    }
    const auto stream = kernelStream();
    auto plain = [&stream](const mx::array& a) { return mx::contiguous(mx::astype(a, mx::float32), false, stream); };
    return runKernel("CorvaneLayerNorm", x.shape(), mx::float32, { plain(x), plain(weight), plain(bias) },
                     [width, epsilon](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         // A (2, 5, 64) input counts as 10 rows, which make two tasks of 8 and 2
                         // rows.
                         const int rows = int(in[0].size() / std::size_t(width));
                         const float* xs = in[0].data<float>();
                         float* ys = out[0].data<float>();
                         runTasks((rows + rowsPerTask - 1) / rowsPerTask, 4 * std::int64_t(rows) * width, [&](int task) {
                             for (int r = task * rowsPerTask; r < std::min(rows, (task + 1) * rowsPerTask); ++r) {
                                 layerNormRow(xs + std::int64_t(r) * width, width, in[1].data<float>(),
                                              in[2].data<float>(), epsilon, ys + std::int64_t(r) * width);
                             }
                         });
                     });
}

} // namespace corvane::kernels
