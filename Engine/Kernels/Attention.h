#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! Scaled dot-product attention over a key/value cache, in float32: `queries` is [batch,
//! length, heads, headDim] (the projection's layout, no transpose), `keys` and `values` are
//! [batch, kvHeads, positions, headDim] and may be a strided view of a larger cache buffer;
//! each key/value head serves heads/kvHeads query heads (grouped-query attention). With
//! `causal`, query l (at position positions - length + l) sees the keys up to its own position.
//! The result is [batch, length, heads, headDim] in the queries' type. With `positions` (at
//! most keys.shape(2)), only the first that many positions of `keys` and `values` count: a
//! cache's whole buffers go in without a slice of them in the graph.
mlx::core::array attention(const mlx::core::array& queries, const mlx::core::array& keys,
                           const mlx::core::array& values, float scale, bool causal, int positions = -1);

} // namespace corvane::kernels
