#pragma once

#include <mlx/array.h>

#include <vector>

namespace corvane::kernels {

//! The inverse frequencies base^(-2i/headDim) of the `half` = headDim / 2 rotated pairs, in
//! float32 as MLX computes them.
std::vector<float> ropeFrequencies(float base, int half);
//! The cosines and sines of the angles position · frequency[i], i < half.
void ropeAngles(const float* frequency, int half, int position, float* cosine, float* sine);
//! Rotates one head's vector of 2 · half floats in place, element i paired with i + half.
void rotateHalves(float* row, const float* cosine, const float* sine, int half);

//! Rotary position embedding in the split-half form (the first half of each head's vector
//! pairs with the second): x is [batch, length, heads, headDim], its token l at position
//! offset + l, rotating every dimension with the frequencies base^(-2i/headDim). The same value
//! as mx::fast::rope (traditional = false, dims = headDim, scale 1) on the [batch, heads,
//! length, headDim] view, without the transposes; other shapes go to MLX's operation.
mlx::core::array rope(const mlx::core::array& x, float base, int offset);

//! The queries, keys and values of an attention block as it stores them, from the rows the
//! projections give (each [batch, length, heads·headDim], or already split into heads): the
//! queries rotated as rope() rotates them, [batch, length, heads, headDim]; the keys rotated
//! and the values as they are, both head-major [batch, kvHeads, length, headDim] as a key/value
//! cache keeps them. One kernel in place of the splits, the two rotations and the transposes,
//! with the same floats; other shapes or mixed types take those operations.
struct QueryKeyValue {
    mlx::core::array queries, keys, values;
};
QueryKeyValue rotatedQueryKeyValue(const mlx::core::array& queries, const mlx::core::array& keys,
                                   const mlx::core::array& values, int heads, int kvHeads, int headDim, float base,
                                   int offset);

} // namespace corvane::kernels
