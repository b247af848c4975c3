/*
 * Applies the exact GELU, with an optional bias added first, through a threaded row kernel or
 * through MLX operations. Both public overloads go to one function, which tests whether the input
 * is covered and picks the route. The kernel body receives the bias as an optional second input
 * and passes a null pointer when there is none.
 */
#include "Engine/Kernels/Gelu.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

// Converted to whole rows: a width of 1024 gives 32 rows a task, and a width above 32768 still
// gives one.
constexpr std::int64_t elementsPerTask = 32768;

//! The same formula in MLX operations, in the input's type.
mx::array mlxGelu(const mx::array& v)
{
    // The constants take the input's type so that they do not promote a half-precision input to
    // float32.
    const auto t = v.dtype();
    return mx::multiply(mx::multiply(v, mx::array(0.5f, t)),
                        mx::add(mx::array(1.0f, t), mx::erf(mx::multiply(v, mx::array(float(M_SQRT1_2), t)))));
}

//! Whole rows per task, so that each task reads the bias from its start.
void geluRows(const mx::array& x, const float* bias, mx::array& out)
{
    // The division below needs a width above zero, which run ensures by sending empty arrays to
    // MLX.
    const int width = x.shape(-1);
    const int rows = int(x.size() / std::size_t(width));
    const int perTask = int(std::max<std::int64_t>(1, elementsPerTask / width));
    const float* in = x.data<float>();
    float* ys = out.data<float>();
    KernelThreadPool::shared().run((rows + perTask - 1) / perTask, [&](int task) {
        for (int r = task * perTask; r < std::min(rows, (task + 1) * perTask); ++r) {
            geluRow(in + std::int64_t(r) * width, bias, ys + std::int64_t(r) * width, width);
        }
    });
}

mx::array run(const mx::array& x, const std::optional<mx::array>& bias)
{
    const bool covered = x.ndim() >= 1 && x.size() > 0 && x.dtype() == mx::float32 &&
                         (!bias || (bias->dtype() == mx::float32 && bias->ndim() == 1 && bias->shape(0) == x.shape(-1)));
    if (!covered || usingMlxOperations()) {
        // Only an uncovered input is logged; a switch to MLX made on purpose stays silent.
        if (!covered) {
            noteFallback("gelu", "the shapes or types are not float32 rows with a row bias");
        }
        return mlxGelu(bias ? mx::add(x, *bias) : x);
    }
    const auto stream = kernelStream();
    std::vector<mx::array> inputs { mx::contiguous(x, false, stream) };
    if (bias) {
        inputs.push_back(mx::contiguous(*bias, false, stream));
    }
    return runKernel("CorvaneGelu", x.shape(), mx::float32, std::move(inputs),
                     [](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         geluRows(in[0], in.size() > 1 ? in[1].data<float>() : nullptr, out[0]);
                     });
}

} // namespace

mx::array gelu(const mx::array& x, const mx::array& bias) { return run(x, bias); }

mx::array gelu(const mx::array& x) { return run(x, std::nullopt); }

} // namespace corvane::kernels
