#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! Softmax over the last axis of a float32 array, rows spread over the kernel threads, in
//! float32 with the vectorised exponential of ElementwiseMath. Other types go to MLX's softmax.
mlx::core::array softmax(const mlx::core::array& x);

} // namespace corvane::kernels
