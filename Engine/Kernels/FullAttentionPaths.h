#pragma once

// The per-path entry points behind FullAttention: `count` query rows (q, qStride apart) of one
// head attend over m keys and values; keysT holds the keys transposed (d rows of `stride` floats,
// stride a multiple of 16 at least m, zero beyond m), values m rows of d floats; scores is
// scratch of 4 · stride floats; the rows of out are outStride apart.

#include <cstdint>

namespace corvane::kernels {

void fullAttentionScalar(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                         int m, int d, float scale, float* scores, float* out, int outStride);
void fullAttentionAvx2(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                       int m, int d, float scale, float* scores, float* out, int outStride);
void fullAttentionAvx512(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                         int m, int d, float scale, float* scores, float* out, int outStride);

// One query row q over keys [0, m) of a head laid out as above (the keys may start inside a
// longer transposed row: stride is that row's, and reads stop at m rounded up to 16): out gets
// the softmax-weighted values, the result is the log of the sum of the exponentials of the
// scaled scores. scores is scratch of m rounded up to 16 floats.
float fullAttentionPartScalar(const float* q, const float* keysT, int stride, const float* values, int m, int d,
                              float scale, float* scores, float* out);
float fullAttentionPartAvx2(const float* q, const float* keysT, int stride, const float* values, int m, int d,
                            float scale, float* scores, float* out);
float fullAttentionPartAvx512(const float* q, const float* keysT, int stride, const float* values, int m, int d,
                              float scale, float* scores, float* out);

// The same over keys and values stored as IEEE halves (raw 16-bit words), widened as they are read.
float fullAttentionPartHalfScalar(const float* q, const std::uint16_t* keysT, int stride, const std::uint16_t* values,
                                  int m, int d, float scale, float* scores, float* out);
float fullAttentionPartHalfAvx2(const float* q, const std::uint16_t* keysT, int stride, const std::uint16_t* values,
                                int m, int d, float scale, float* scores, float* out);
float fullAttentionPartHalfAvx512(const float* q, const std::uint16_t* keysT, int stride, const std::uint16_t* values,
                                  int m, int d, float scale, float* scores, float* out);

} // namespace corvane::kernels
