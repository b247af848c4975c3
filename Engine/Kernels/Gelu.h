#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! gelu(x + bias) in its exact form v·(1 + erf(v/√2))/2, for float32 x [..., n] and bias [n],
//! rows spread over the kernel threads. Other types or shapes go to the same formula in MLX
//! operations.
mlx::core::array gelu(const mlx::core::array& x, const mlx::core::array& bias);

//! gelu(x) without a bias.
mlx::core::array gelu(const mlx::core::array& x);

} // namespace corvane::kernels
