/*
 * Gates, filters over time, normalises and activates one sequence, either as a graph of MLX
 * operations or as a kernel over raw floats. The entry point checks the shapes and picks the
 * route. The kernel route makes two passes over the shared thread pool: the first fills one buffer
 * with the gated frames, the second reads that buffer to produce the output. The passes cannot be
 * merged per frame, because an output frame also reads gated frames that come after it.
 */
#include "Engine/Kernels/GatedDepthwiseConvolution.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Kernels/PackedLinearTiles.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

//! Frames one task gates or convolves.
constexpr int framesPerTask = 8;

mx::array withMlx(const mx::array& x, const mx::array& taps, const mx::array& scale, const mx::array& shift)
{
    const int frames = x.shape(1), width = x.shape(2) / 2;
    auto content = mx::slice(x, { 0, 0, 0 }, { 1, frames, width });
    auto gate = mx::slice(x, { 0, 0, width }, { 1, frames, 2 * width });
    auto gated = mx::multiply(content, mx::sigmoid(gate));
    const int kernel = taps.shape(0), reach = (kernel - 1) / 2;
    auto padded = mx::pad(gated, { { 0, 0 }, { reach, reach }, { 0, 0 } });
    mx::array mixed = mx::zeros_like(gated);
    // Sums one time-shifted copy per tap. With 3 taps the reach is 1, so output frame t takes tap
    // 0 from frame t - 1, tap 1 from t and tap 2 from t + 1; the taps are not reversed.
    for (int tap = 0; tap < kernel; ++tap) {
        auto shifted = mx::slice(padded, { 0, tap, 0 }, { 1, tap + frames, width });
        mixed = mx::add(mixed, mx::multiply(shifted, mx::slice(taps, { tap, 0 }, { tap + 1, width })));
    }
    auto normed = mx::add(mx::multiply(mixed, scale), shift);
    return mx::multiply(normed, mx::sigmoid(normed));
}

void convolve(const float* x, int frames, int width, const float* taps, int kernel, const float* scale,
              const float* shift, float* out)
{
    // Holds the whole sequence, since frames at the edge of a block need rows gated by other
    // tasks.
    std::vector<float> gated(std::size_t(frames) * std::size_t(width));
    // Rounds up, so 20 frames make 3 blocks and the last one holds 4.
    const int blocks = (frames + framesPerTask - 1) / framesPerTask;
    auto& pool = KernelThreadPool::shared();
    pool.run(blocks, [&](int block) {
        for (int t = block * framesPerTask; t < std::min(frames, (block + 1) * framesPerTask); ++t) {
            const float* row = x + std::int64_t(t) * 2 * width;
            gateValues(row, row + width, width, gated.data() + std::int64_t(t) * width);
        }
    });
    const int reach = (kernel - 1) / 2;
    // Starts only after the first run has returned, when every gated row is written.
    pool.run(blocks, [&](int block) {
        std::vector<const float*> rows(static_cast<std::size_t>(kernel));
        for (int t = block * framesPerTask; t < std::min(frames, (block + 1) * framesPerTask); ++t) {
            for (int j = 0; j < kernel; ++j) {
                const int source = t + j - reach;
                // A null row stands for a frame outside the sequence, where withMlx reads padding.
                // With 5 taps and t = 0, entries 0 and 1 are null and entry 2 is frame 0.
                rows[std::size_t(j)] =
                    source >= 0 && source < frames ? gated.data() + std::int64_t(source) * width : nullptr;
            }
            depthwiseRow(rows.data(), taps, kernel, width, scale, shift, out + std::int64_t(t) * width);
        }
    });
}

} // namespace

mx::array gatedDepthwiseConvolution(const mx::array& x, const mx::array& taps, const mx::array& scale,
                                    const mx::array& shift)
{
    // The rank is tested first, so the later shape reads are valid. Scale and shift are checked by
    // element count alone.
    if (x.ndim() != 3 || x.shape(0) != 1 || x.shape(2) % 2 || taps.ndim() != 2 || taps.shape(1) != x.shape(2) / 2 ||
        int(scale.size()) != taps.shape(1) || int(shift.size()) != taps.shape(1)) {
        throw std::invalid_argument("gatedDepthwiseConvolution: the shapes do not fit");
    }
    if (!packedLinearAvailable(LinearPrecision::float32) || x.shape(1) == 0) {
        return withMlx(x, taps, scale, shift);
    }
    const auto stream = kernelStream();
    // convolve steps through raw pointers by width, so each input must be float32 and
    // row-contiguous.
    auto plain = [&stream](const mx::array& a) { return mx::contiguous(mx::astype(a, mx::float32), false, stream); };
    const int frames = x.shape(1), width = taps.shape(1), kernel = taps.shape(0);
    return runKernel("CorvaneGatedDepthwiseConvolution", { 1, frames, width }, mx::float32,
                     { plain(x), plain(taps), plain(scale), plain(shift) },
                     [frames, width, kernel](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         convolve(in[0].data<float>(), frames, width, in[1].data<float>(), kernel,
                                  in[2].data<float>(), in[3].data<float>(), out[0].data<float>());
                     });
}

} // namespace corvane::kernels
