#pragma once

namespace corvane::kernels {

//! One query head of a decode step over its key/value cache, in float32: out (d floats) is
//! Σ_j softmax_j(scale · q·k_j) · v_j over the `past` cached positions (keys and values rows of
//! d floats) and then the current key and value, which need not be in the cache yet. `scores`
//! is scratch of past + 1 floats. Vectorised for AVX-512 and AVX2 (chosen by activePath()); a
//! result depends only on the path.
void cacheAttention(const float* q, const float* keys, const float* values, int past, const float* key,
                    const float* value, int d, float scale, float* scores, float* out);

} // namespace corvane::kernels
