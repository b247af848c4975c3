/*
 * Attends with one query vector over `past` cached rows plus one further key and value passed
 * separately, so the newest position need not be in the cache yet. The dispatcher picks a vector
 * path only when `d` fills whole vectors, else the scalar one.
 */
#include "Engine/Kernels/CacheAttention.h"

#include "Engine/Kernels/CacheAttentionPaths.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/VectorMath.h"

#include <algorithm>

namespace corvane::kernels {

void cacheAttentionScalar(const float* q, const float* keys, const float* values, int past, const float* key,
                          const float* value, int d, float scale, float* scores, float* out)
{
    for (int j = 0; j < past; ++j) {
        scores[j] = dotProduct(q, keys + static_cast<long>(j) * d, d) * scale;
    }
    // The extra position takes the last slot, so `scores` needs room for past + 1 floats; with
    // `past` 0 it is the only one.
    scores[past] = dotProduct(q, key, d) * scale;
    softmaxRow(scores, past + 1);
    std::fill(out, out + d, 0.0f);
    for (int j = 0; j < past; ++j) {
        addScaled(out, scores[j], values + static_cast<long>(j) * d, d);
    }
    addScaled(out, scores[past], value, d);
}

void cacheAttention(const float* q, const float* keys, const float* values, int past, const float* key,
                    const float* value, int d, float scale, float* scores, float* out)
{
    switch (activePath()) {
    case KernelPath::avx512:
        if (d % 16 == 0) {
            return cacheAttentionAvx512(q, keys, values, past, key, value, d, scale, scores, out);
        }
        // For example, d = 24 fails the 16 test but passes the 8 test and runs AVX2; d = 20 ends
        // up scalar.
        [[fallthrough]];
    case KernelPath::avx2:
        if (d % 8 == 0) {
            return cacheAttentionAvx2(q, keys, values, past, key, value, d, scale, scores, out);
        }
        break;
    case KernelPath::scalar:
        break;
    }
    cacheAttentionScalar(q, keys, values, past, key, value, d, scale, scores, out);
}

} // namespace corvane::kernels
