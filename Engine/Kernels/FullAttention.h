#pragma once

#include <mlx/array.h>

#include <cstdint>
#include <vector>

namespace corvane::kernels {

//! softmax(scale · q · kᵀ) · v without a mask for float32 q (batch, heads, n, d) and k, v
//! (batch, heads, m, d): an encoder's self-attention. Every head's block of query rows is one
//! task over the kernel threads, the scores in float32 with the vectorised softmax; the result is
//! (batch, heads, n, d). Other types or shapes go to MLX's operations.
mlx::core::array fullAttention(const mlx::core::array& q, const mlx::core::array& k, const mlx::core::array& v,
                               float scale);

//! The same for q (batch, n, heads · d) and k, v (batch, m, heads · d), the heads side by side as
//! a product's output gives them; the result is (batch, n, heads · d), no head split off by a copy.
mlx::core::array headsLastAttention(const mlx::core::array& q, const mlx::core::array& k, const mlx::core::array& v,
                                    int heads, float scale);

//! How laid-out keys and values are stored: as given, or rounded to IEEE halves, which halves
//! what every row that attends over them reads (the scores and sums stay in float32).
enum class KeyValueStorage { float32, float16 };

//! The keys and values of a fixed set of positions that many single query rows attend over (a
//! decoder's cross-attention over one window of audio), laid out once by layOutKeyValues.
struct LaidOutKeyValues {
    int heads = 0, positions = 0, headWidth = 0;
    int stride = 0;             //!< positions rounded up to 16
    KeyValueStorage storage = KeyValueStorage::float32;
    //! per head, the keys transposed: head width rows of stride elements, zero past positions
    //! (floats in keysT, or halves in halfKeysT; the other one is empty)
    std::vector<float> keysT;
    std::vector<std::uint16_t> halfKeysT;
    //! per head, positions rows of head width elements (values or halfValues, as the keys)
    std::vector<float> values;
    std::vector<std::uint16_t> halfValues;
};

//! Lays out keys and values given head-major, (heads, positions, head width) floats each, or
//! with `headsLast` as a product gives them, (positions, heads · head width); stored as
//! `storage` says (halves rounded to nearest, ties to even).
LaidOutKeyValues layOutKeyValues(const float* keys, const float* values, int heads, int positions, int headWidth,
                                 KeyValueStorage storage = KeyValueStorage::float32, bool headsLast = false);

//! out[r] = per head h, softmax(scale · q[r]ₕ · Kₕᵀ) · Vₕ for the `rows` rows of q (heads × head
//! width floats each, the heads side by side; out alike). The positions are split into blocks
//! of a fixed size, each head's block one task over the kernel threads, and the blocks merged by
//! their sums of exponentials: the result depends on the path, not on the threads.
void attendLaidOut(const float* q, int rows, const LaidOutKeyValues& kv, float scale, float* out);

} // namespace corvane::kernels
