#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! The middle of a conformer's convolution module in one kernel: from x (1, T, 2·width),
//! the gated linear unit a · sigmoid(b) of its halves, a depthwise convolution over time
//! with `taps` (kernel, width) zero-padded by (kernel − 1) ÷ 2 on each side, a per-channel
//! `scale` and `shift` (width each: a folded batch norm), then SiLU. The result is
//! (1, T, width) in float32. Runs over the kernel threads (AVX-512); without AVX-512 it is
//! built from MLX operations.
mlx::core::array gatedDepthwiseConvolution(const mlx::core::array& x, const mlx::core::array& taps,
                                           const mlx::core::array& scale, const mlx::core::array& shift);

} // namespace corvane::kernels
