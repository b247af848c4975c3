/*
 * Multiplies silu of one array by another, element by element. swiGlu sends operands of equal
 * shape and float type to a kernel and others to MLX operations. The kernel cuts the flat arrays
 * into chunks; each is read into float32 buffers, run through siluProduct and written back in the
 * array's type.
 */
#include "Engine/Kernels/SwiGlu.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/Exponential.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

// 40000 elements make 3 tasks, of 16384, 16384 and 7232.
constexpr int elementsPerTask = 16384;

// One copy per instruction set, picked when the library loads.
__attribute__((target_clones("avx512f", "avx2,fma", "default"))) void siluProductLoop(const float* gate,
                                                                                      const float* up, float* out,
                                                                                      int n)
{
    for (int i = 0; i < n; ++i) {
        const float g = gate[i];
        // A gate of 2 gives 2 / (1 + 0.1353) ≈ 1.762 times up[i]; a gate of 0 gives 0.
        out[i] = g / (1.0f + exponential(-g)) * up[i];
    }
}

} // namespace

void siluProduct(const float* gate, const float* up, float* out, int n) { siluProductLoop(gate, up, out, n); }

mx::array swiGlu(const mx::array& gate, const mx::array& up)
{
    // The kernel does not broadcast, so the shapes must be equal; the MLX expression below
    // broadcasts where it can.
    const bool covered = gate.shape() == up.shape() && gate.dtype() == up.dtype() && isKernelFloat(gate.dtype()) &&
                         gate.size() > 0;
    if (!covered || usingMlxOperations()) {
        if (!covered) {
            noteFallback("swiglu", "the operands differ in shape or type");
        }
        return gate * mx::sigmoid(gate) * up;
    }
    const auto stream = kernelStream();
    // Both operands are made row-major, so one flat index names the same element in each.
    return runKernel("CorvaneSwiGlu", gate.shape(), gate.dtype(),
                     { mx::contiguous(gate, false, stream), mx::contiguous(up, false, stream) },
                     [](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         const auto size = std::int64_t(in[0].size());
                         const int tasks = int((size + elementsPerTask - 1) / elementsPerTask);
                         KernelThreadPool::shared().run(tasks, [&](int task) {
                             // Each pool thread keeps its buffers between tasks, so resize
                             // allocates only when a chunk is larger than any before it on that
                             // thread.
                             thread_local std::vector<float> g, u;
                             const std::int64_t first = std::int64_t(task) * elementsPerTask;
                             const int count = int(std::min<std::int64_t>(elementsPerTask, size - first));
                             g.resize(std::size_t(count));
                             u.resize(std::size_t(count));
                             readFloats(in[0], first, count, g.data());
                             readFloats(in[1], first, count, u.data());
                             // The output may be the gate buffer itself, because each element is
                             // read before it is overwritten.
                             siluProduct(g.data(), u.data(), g.data(), count);
                             writeFloats(g.data(), count, out[0], first);
                         });
                     });
}

} // namespace corvane::kernels
