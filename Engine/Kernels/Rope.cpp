#include "Engine/Kernels/Rope.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/fast.h>
#include <mlx/ops.h>

#include <cmath>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

void rotate(const mx::array& x, float base, int offset, mx::array& out)
{
    const int length = x.shape(1);
    const int heads = x.shape(2);
    const int d = x.shape(3);
    const int half = d / 2;
    // The inverse frequencies as MLX computes them, in float32.
    std::vector<float> frequency(static_cast<std::size_t>(half));
    for (int i = 0; i < half; ++i) {
        frequency[std::size_t(i)] = std::exp(-float(i) * (std::log(base) / float(half)));
    }
    const int tokens = x.shape(0) * length;
    KernelThreadPool::shared().run(tokens, [&](int token) {
        const float position = float(offset + token % length);
        std::vector<float> cosine(static_cast<std::size_t>(half)), sine(static_cast<std::size_t>(half));
        std::vector<float> row(static_cast<std::size_t>(d));
        for (int i = 0; i < half; ++i) {
            const float angle = position * frequency[std::size_t(i)];
            cosine[std::size_t(i)] = std::cos(angle);
            sine[std::size_t(i)] = std::sin(angle);
        }
        for (int h = 0; h < heads; ++h) {
            const std::int64_t at = (std::int64_t(token) * heads + h) * d;
            readFloats(x, at, d, row.data());
            for (int i = 0; i < half; ++i) {
                const float a = row[std::size_t(i)];
                const float b = row[std::size_t(i + half)];
                row[std::size_t(i)] = a * cosine[std::size_t(i)] - b * sine[std::size_t(i)];
                row[std::size_t(i + half)] = a * sine[std::size_t(i)] + b * cosine[std::size_t(i)];
            }
            writeFloats(row.data(), d, out, at);
        }
    });
}

} // namespace

mx::array rope(const mx::array& x, float base, int offset)
{
    const bool covered = x.ndim() == 4 && x.shape(3) % 2 == 0 && x.size() > 0 && isKernelFloat(x.dtype());
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("rope", "the input is not [batch, length, heads, headDim]");
        }
        auto t = mx::transpose(x, { 0, 2, 1, 3 });
        return mx::transpose(mx::fast::rope(t, x.shape(-1), false, base, 1.0f, offset), { 0, 2, 1, 3 });
    }
    return runKernel("CorvaneRope", x.shape(), x.dtype(), { x },
                     [base, offset](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         rotate(rowMajor(in[0]), base, offset, out[0]);
                     });
}

} // namespace corvane::kernels
