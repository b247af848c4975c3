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

} // namespace corvane::kernels
