#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! Layer normalisation over the last axis of x (float32): each row less its mean, divided
//! by the square root of its variance plus `epsilon`, times `weight` plus `bias` (one value
//! per column each). One kernel over the kernel threads (AVX-512) in place of the handful
//! of MLX operations its CPU form is built from; without AVX-512 it is MLX's.
mlx::core::array layerNorm(const mlx::core::array& x, const mlx::core::array& weight, const mlx::core::array& bias,
                           float epsilon);

} // namespace corvane::kernels
