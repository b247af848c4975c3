/*
 * Declares the implementations that a caller picks from by instruction set. They share one
 * signature and so can be swapped freely, but the vector ones need d to be a multiple of their
 * width, 8 floats for AVX2 and 16 for AVX-512.
 */
#pragma once

// The per-path entry points behind cacheAttention (CacheAttention.h), same arguments.

namespace corvane::kernels {

void cacheAttentionScalar(const float* q, const float* keys, const float* values, int past, const float* key,
                          const float* value, int d, float scale, float* scores, float* out);
void cacheAttentionAvx2(const float* q, const float* keys, const float* values, int past, const float* key,
                        const float* value, int d, float scale, float* scores, float* out);
void cacheAttentionAvx512(const float* q, const float* keys, const float* values, int past, const float* key,
                          const float* value, int d, float scale, float* scores, float* out);

} // namespace corvane::kernels
