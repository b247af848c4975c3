#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! A strided 2-D convolution with one filter per output channel, plus its bias and an
//! optional ReLU: x (1, H, W, C) with `weight` (C, k, k, 1) is a depthwise convolution;
//! x (1, H, W, 1) with the same weight gives C channels from one input channel. Zero
//! padding of `padding` on every side; the result is (1, H', W', C) in float32 with
//! H' = (H + 2·padding − k) ÷ stride + 1. Runs over the kernel threads (AVX-512); without
//! AVX-512 it is MLX's convolution.
mlx::core::array channelConvolution2d(const mlx::core::array& x, const mlx::core::array& weight,
                                      const mlx::core::array& bias, int stride, int padding, bool relu);

} // namespace corvane::kernels
