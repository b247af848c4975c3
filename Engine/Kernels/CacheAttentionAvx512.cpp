// The AVX-512 path of cacheAttention; called only when the processor has it.
#include "Engine/Kernels/CacheAttentionPaths.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512vl")
#include <immintrin.h>

namespace {

// The sixteen-lane counterpart of the AVX2 type, with the same member names, so that the shared
// body compiles unchanged for either width. The wider registers also change the order of the sums,
// so the two paths can differ in the last bits.
struct Avx512 {
    using F = __m512;
    static constexpr int width = 16;
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F set(float v) { return _mm512_set1_ps(v); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static float reduceAdd(F a)
    {
        // (Through memory: GCC 12 warns about its own 512-to-256-bit extracts.)
        alignas(64) float lanes[16];
        // The aligned store and the two aligned loads below fault on a misaligned address, so
        // lanes must keep its alignas(64).
        _mm512_store_ps(lanes, a);
        const __m256 h = _mm256_add_ps(_mm256_load_ps(lanes), _mm256_load_ps(lanes + 8));
        const __m128 s = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
};

} // namespace

#include "Engine/Kernels/CacheAttentionBody.h"

namespace corvane::kernels {

// d must be a multiple of 16, as the body has no tail for a partial vector. The output is built in
// strips of 64 columns, then of 16: d = 80 takes one pass over columns 0 to 63 and one over 64 to
// 79, each walking all cached values.
void cacheAttentionAvx512(const float* q, const float* keys, const float* values, int past, const float* key,
                          const float* value, int d, float scale, float* scores, float* out)
{
    cacheAttentionBody<Avx512>(q, keys, values, past, key, value, d, scale, scores, out);
}

} // namespace corvane::kernels

#pragma GCC pop_options
