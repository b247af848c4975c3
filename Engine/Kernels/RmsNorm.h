#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! x / √(mean(x²) + eps) · weight over the last axis of x, accumulated in float32; the result
//! has x's shape and type. `weight` is [x.shape(-1)]. The same value as mx::fast::rms_norm in
//! one pass per row; other shapes or types go to MLX's operation.
mlx::core::array rmsNorm(const mlx::core::array& x, const mlx::core::array& weight, float eps);

//! One row of rmsNorm in place: row[i] · weight[i] / √(mean(row²) + eps) over d floats.
void normaliseRow(float* row, const float* weight, int d, float eps);

} // namespace corvane::kernels
