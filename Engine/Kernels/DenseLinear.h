#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! x · Wᵀ for a float32 weight matrix W [n, k] and x [..., k] in float32; the result is [...,
//! n]. A few rows (a decode step) go through our matrix-vector kernel over the kernel threads,
//! reading W once without the packing a general product pays; more rows go to MLX's matmul
//! (the BLAS). Other types go to MLX's matmul as well.
mlx::core::array denseLinear(const mlx::core::array& x, const mlx::core::array& weight);

} // namespace corvane::kernels
