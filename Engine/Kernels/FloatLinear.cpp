#include "Engine/Kernels/FloatLinear.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/FloatLinearPaths.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/VectorMath.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

constexpr int columnsPerTask = 64;

void multiply(const mx::array& x, const mx::array& weight, const float* bias, mx::array& out)
{
    const int k = x.shape(-1);
    const int m = int(x.size() / std::size_t(k));
    const int n = weight.shape(0);
    const float* xs = x.data<float>();
    const float* ws = weight.data<float>();
    float* ys = out.data<float>();
    const auto path = activePath();
    KernelThreadPool::shared().run((n + columnsPerTask - 1) / columnsPerTask, [&](int task) {
        const int first = task * columnsPerTask;
        const int last = std::min(n, first + columnsPerTask);
        switch (path) {
        case KernelPath::avx512:
            return floatRowsAvx512(xs, m, k, ws, first, last, bias, ys, n);
        case KernelPath::avx2:
            return floatRowsAvx2(xs, m, k, ws, first, last, bias, ys, n);
        case KernelPath::scalar:
            return floatRowsScalar(xs, m, k, ws, first, last, bias, ys, n);
        }
    });
}

mx::array run(const mx::array& x, const mx::array& weight, const std::optional<mx::array>& bias)
{
    const bool covered = x.ndim() >= 1 && weight.ndim() == 2 && x.dtype() == mx::float32 &&
                         weight.dtype() == mx::float32 && x.shape(-1) == weight.shape(1) && x.size() > 0 &&
                         x.size() / std::size_t(x.shape(-1)) <= std::size_t(floatLinearLargestRows) &&
                         (!bias || (bias->dtype() == mx::float32 && bias->ndim() == 1 && bias->shape(0) == weight.shape(0)));
    if (!covered || usingMlxOperations()) {
        auto product = mx::matmul(x, mx::transpose(weight));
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

mx::array floatLinear(const mx::array& x, const mx::array& weight, const mx::array& bias)
{
    return run(x, weight, bias);
}

mx::array floatLinear(const mx::array& x, const mx::array& weight) { return run(x, weight, std::nullopt); }

} // namespace corvane::kernels
