#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! softmax(scale · q · kᵀ) · v without a mask for float32 q (batch, heads, n, d) and k, v
//! (batch, heads, m, d): an encoder's self-attention. Every head's block of query rows is one
//! task over the kernel threads, the scores in float32 with the vectorised softmax; the result is
//! (batch, heads, n, d). Other types or shapes go to MLX's operations.
mlx::core::array fullAttention(const mlx::core::array& q, const mlx::core::array& k, const mlx::core::array& v,
                               float scale);

} // namespace corvane::kernels
