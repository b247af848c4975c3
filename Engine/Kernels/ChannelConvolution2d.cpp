/*
 * Validates the shapes, works out the output size and then builds either MLX's own convolution or
 * a graph node around channelConvolutionRow. The node is lazy: its lambda runs when MLX evaluates
 * the result, so it holds the shape struct by value. Output rows are the unit of parallel work,
 * and each task writes only its own row of outWidth · channels floats.
 */
#include "Engine/Kernels/ChannelConvolution2d.h"

#include "Engine/Kernels/CpuKernel.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Kernels/PackedLinearTiles.h"

#include <mlx/ops.h>

#include <stdexcept>

namespace mx = mlx::core;

namespace corvane::kernels {

mx::array channelConvolution2d(const mx::array& x, const mx::array& weight, const mx::array& bias, int stride,
                               int padding, bool relu)
{
    // Zero marks a weight that is not 4-D. The check below tests it before reading shape(1) to
    // shape(3), so the order of its conditions matters.
    const int channels = weight.ndim() == 4 ? weight.shape(0) : 0;
    if (x.ndim() != 4 || x.shape(0) != 1 || channels == 0 || weight.shape(1) != weight.shape(2) ||
        weight.shape(3) != 1 || (x.shape(3) != channels && x.shape(3) != 1) || int(bias.size()) != channels ||
        stride < 1 || padding < 0) {
        throw std::invalid_argument("channelConvolution2d: the shapes do not fit");
    }
    ChannelConvolution shape;
    shape.height = x.shape(1);
    shape.width = x.shape(2);
    shape.inputChannels = x.shape(3);
    shape.channels = channels;
    shape.kernel = weight.shape(1);
    shape.stride = stride;
    shape.padding = padding;
    // The division drops a last partial step: height 224, kernel 3, stride 2 and padding 1 give
    // 223 / 2 + 1 = 112 rows.
    shape.outHeight = (shape.height + 2 * padding - shape.kernel) / stride + 1;
    shape.outWidth = (shape.width + 2 * padding - shape.kernel) / stride + 1;
    shape.relu = relu;
    if (!packedLinearAvailable(LinearPrecision::float32) || shape.outHeight <= 0 || shape.outWidth <= 0) {
        // The last argument is the group count: 1 lets all filters read the single input channel,
        // while `channels` pairs each filter with its own channel.
        auto y = mx::add(mx::conv2d(x, weight, { stride, stride }, { padding, padding }, { 1, 1 },
                                    shape.inputChannels == 1 ? 1 : channels),
                         bias);
        return relu ? mx::maximum(y, mx::array(0.0f)) : y;
    }
    const auto stream = kernelStream();
    // (C, k, k, 1) → (k, k, C): each tap's weights for every channel side by side.
    auto taps = mx::contiguous(mx::transpose(mx::reshape(mx::astype(weight, mx::float32),
                                                         { channels, shape.kernel, shape.kernel }),
                                             { 1, 2, 0 }),
                               false, stream);
    // The row function gets raw pointers and no strides, so each input is cast to float32 and made
    // row-contiguous first; the lambda's in[0], in[1] and in[2] follow the order of this list.
    return runKernel("CorvaneChannelConvolution2d", { 1, shape.outHeight, shape.outWidth, channels }, mx::float32,
                     { mx::contiguous(mx::astype(x, mx::float32), false, stream), taps,
                       mx::contiguous(mx::astype(bias, mx::float32), false, stream) },
                     [shape](const std::vector<mx::array>& in, std::vector<mx::array>& out) {
                         float* y = out[0].data<float>();
                         // Widened before multiplying so that row offsets into a large output do
                         // not overflow int.
                         const std::int64_t rowSize = std::int64_t(shape.outWidth) * shape.channels;
                         KernelThreadPool::shared().run(shape.outHeight, [&](int row) {
                             channelConvolutionRow(shape, in[0].data<float>(), in[1].data<float>(),
                                                   in[2].data<float>(), row, y + row * rowSize);
                         });
                     });
}

} // namespace corvane::kernels
