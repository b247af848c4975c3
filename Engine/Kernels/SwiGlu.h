#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! out[i] = silu(gate[i]) · up[i] = gate[i] / (1 + e^-gate[i]) · up[i] over n floats, with a
//! polynomial exponential the compiler vectorises (within 2 ulp of expf over float's range).
void siluProduct(const float* gate, const float* up, float* out, int n);

//! silu(gate) · up elementwise for two arrays of one shape and float type, by siluProduct
//! over the kernel thread pool; other operands go to MLX's operations.
mlx::core::array swiGlu(const mlx::core::array& gate, const mlx::core::array& up);

} // namespace corvane::kernels
