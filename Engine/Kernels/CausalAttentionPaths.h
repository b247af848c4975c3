#pragma once

// The per-path entry points behind Attention: a tile of query rows of the heads that share one
// key/value head attends over the stored positions of a cache, key blocks at a time with a
// running maximum and sum of exponentials.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvane::kernels {

struct CausalAttentionTile {
    const float* q;            //!< row 0, head 0 of the tile
    std::int64_t qRow, qHead;  //!< floats between query rows and between the heads of the group
    float* out;                //!< laid out as q, with its own strides
    std::int64_t outRow, outHead;
    int rows, heads, d;
    const float* keys;         //!< position 0 of the key/value head; each position d dense floats
    const float* values;
    std::int64_t keyStride, valueStride; //!< floats between positions
    int positions;             //!< stored positions
    int firstPosition;         //!< position of query row 0; with `causal` row r sees up to its own
    bool causal;
    float scale;
};

void causalAttentionScalar(const CausalAttentionTile& tile);
void causalAttentionAvx2(const CausalAttentionTile& tile);
void causalAttentionAvx512(const CausalAttentionTile& tile);

} // namespace corvane::kernels
