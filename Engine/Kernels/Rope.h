#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! Rotary position embedding in the split-half form (the first half of each head's vector
//! pairs with the second): x is [batch, length, heads, headDim], its token l at position
//! offset + l, rotating every dimension with the frequencies base^(-2i/headDim). The same value
//! as mx::fast::rope (traditional = false, dims = headDim, scale 1) on the [batch, heads,
//! length, headDim] view, without the transposes; other shapes go to MLX's operation.
mlx::core::array rope(const mlx::core::array& x, float base, int offset);

} // namespace corvane::kernels
