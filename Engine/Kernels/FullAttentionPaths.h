#pragma once

// The per-path entry points behind FullAttention: `count` query rows (q, qStride apart) of one
// head attend over m keys and values; keysT holds the keys transposed (d rows of `stride` floats,
// stride a multiple of 16 at least m, zero beyond m), values m rows of d floats; scores is
// scratch of 4 · stride floats; the rows of out are outStride apart.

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

} // namespace corvane::kernels
