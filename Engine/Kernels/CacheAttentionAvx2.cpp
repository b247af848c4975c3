// The AVX2 (with FMA) path of cacheAttention; called only when the processor has them.
#include "Engine/Kernels/CacheAttentionPaths.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <immintrin.h>

namespace {

// The operations cacheAttentionBody is instantiated with. Loads and stores are the unaligned kind,
// so the rows and the output may start at any float address.
struct Avx2 {
    using F = __m256;
    static constexpr int width = 8;
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F zero() { return _mm256_setzero_ps(); }
    static F set(float v) { return _mm256_set1_ps(v); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static float reduceAdd(F a)
    {
        // Folds the halves, then the pairs: for lanes 1 to 8, s is (6, 8, 10, 12), t starts with
        // (16, 20) and the result is 36. Float addition is not associative, so another order could
        // change the last bits.
        const __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
};

} // namespace

#include "Engine/Kernels/CacheAttentionBody.h"

namespace corvane::kernels {

// d must be a multiple of 8, since the body steps by whole vectors and has no tail: d = 12 would
// read and write 16 floats per row.
void cacheAttentionAvx2(const float* q, const float* keys, const float* values, int past, const float* key,
                        const float* value, int d, float scale, float* scores, float* out)
{
    cacheAttentionBody<Avx2>(q, keys, values, past, key, value, d, scale, scores, out);
}

} // namespace corvane::kernels

#pragma GCC pop_options
