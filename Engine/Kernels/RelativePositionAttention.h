#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! Self-attention with relative positions (a conformer's), in one kernel. `projected` is
//! (1, T, 3·width): queries, keys and values side by side; `positions` (2T − 1, width)
//! the projected relative positions T − 1 down to −(T − 1); `contentBias` and
//! `positionBias` (heads, head width) are added to the queries against keys and against
//! positions. Per head, entry (i, j) of the scores is
//! ((q_i + u)·k_j + (q_i + v)·p_(T−1−i+j)) · scale, softmax over j, then the weighted
//! values; the result is (1, T, width), heads side by side. Runs over the kernel threads
//! (AVX-512); without AVX-512 it is built from MLX operations.
mlx::core::array relativePositionAttention(const mlx::core::array& projected, const mlx::core::array& positions,
                                           const mlx::core::array& contentBias, const mlx::core::array& positionBias,
                                           float scale);

} // namespace corvane::kernels
