// The AVX-512 path of the element-wise math; called only when the processor has AVX-512.
#include "Engine/Kernels/ElementwiseMathPaths.h"
#include "Engine/Kernels/CacheAttentionPaths.h"
#include "Engine/Kernels/CausalAttentionPaths.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/FullAttentionPaths.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512vl")
// GCC 12 reports its own AVX-512 intrinsics as reading uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace corvane::kernels {

namespace {

struct Avx512 {
    using F = __m512;
    // Loops in the element-wise templates step by this many floats and size their tail buffers
    // with it: n = 35 takes two full vectors, then 3 floats through a padded buffer.
    static constexpr int width = 16;
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    // Reads 16 half floats (32 bytes, any alignment) and widens them exactly, so the same template
    // can take float or raw float16 pointers.
    static F load(const std::uint16_t* p) { return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F set(float v) { return _mm512_set1_ps(v); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }
    // Rounds once. erfcLarge depends on that: fma(a, a, -s) yields exactly what rounding a·a to s
    // lost.
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }
    static F abs(F a) { return _mm512_abs_ps(a); }
    // Flips the sign bit alone, so 0 becomes -0, which subtracting from zero would not give.
    static F negate(F a) { return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(int(0x80000000u)))); }
    //! Masks as all-ones lanes, so that select is a plain blend like the other paths.
    static F less(F a, F b)
    {
        // The comparison is ordered, so a lane holding NaN counts as not less. Each mask bit then
        // widens to a whole lane.
        return _mm512_castsi512_ps(_mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ)));
    }
    // Only the top bit of each mask lane is read. The blend takes its last operand where the bit
    // is set, hence b before a.
    static F select(F mask, F a, F b) { return _mm512_mask_blend_ps(_mm512_movepi32_mask(_mm512_castps_si512(mask)), b, a); }
    static F roundNearest(F a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static F exponentScale(F n)
    {
        // Builds the float from its exponent field: n = 3 gives 130 in that field, which is 8.0. n
        // must lie in -126 to 127, which is why exp splits n = 128 into 64 and 64.
        const __m512i e = _mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127));
        return _mm512_castsi512_ps(_mm512_slli_epi32(e, 23));
    }
    static float reduceAdd(F a)
    {
        // Folds 16 lanes to 8, 4, 2 and 1. The order fixes the rounding, so changing it can change
        // the last bits of a softmax.
        const __m256 h = _mm256_add_ps(_mm512_castps512_ps256(a), _mm512_extractf32x8_ps(a, 1));
        const __m128 s = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
    static float reduceMax(F a)
    {
        // For a softmax row shorter than 16 every lane is still -∞ here, and the scalar loop after
        // it finds the peak.
        const __m256 h = _mm256_max_ps(_mm512_castps512_ps256(a), _mm512_extractf32x8_ps(a, 1));
        const __m128 s = _mm_max_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        const __m128 t = _mm_max_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_max_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
};

#include "Engine/Kernels/ElementwiseMathBody.h"
#include "Engine/Kernels/FullAttentionBody.h"
#include "Engine/Kernels/CausalAttentionBody.h"
#include "Engine/Kernels/CacheAttentionBody.h"

} // namespace

void expFloatsAvx512(const float* x, float* y, int n) { ElementwiseMath<Avx512>::expRow(x, y, n); }
void erfFloatsAvx512(const float* x, float* y, int n) { ElementwiseMath<Avx512>::erfRow(x, y, n); }
// Works in place. The peak is subtracted before exp, so the largest term is e^0 = 1 and large
// inputs do not overflow: {1000, 1000} becomes {0.5, 0.5}.
void softmaxRowAvx512(float* row, int n) { ElementwiseMath<Avx512>::softmax(row, n); }
void geluRowAvx512(const float* x, const float* bias, float* y, int n)
{
    ElementwiseMath<Avx512>::geluBiasRow(x, bias, y, n);
}

float fullAttentionPartAvx512(const float* q, const float* keysT, int stride, const float* values, int m, int d,
                              float scale, float* scores, float* out)
{
    return FullAttentionBlock<Avx512>::part(q, keysT, stride, values, m, d, scale, scores, out);
}

float fullAttentionPartHalfAvx512(const float* q, const std::uint16_t* keysT, int stride,
                                  const std::uint16_t* values, int m, int d, float scale, float* scores, float* out)
{
    return FullAttentionBlock<Avx512>::part(q, keysT, stride, values, m, d, scale, scores, out);
}

void fullAttentionAvx512(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                     int m, int d, float scale, float* scores, float* out, int outStride)
{
    FullAttentionBlock<Avx512>::block(q, qStride, count, keysT, stride, values, m, d, scale, scores, out, outStride);
}

void causalAttentionAvx512(const CausalAttentionTile& tile) { CausalAttentionBlock<Avx512>::tile(tile); }

// The template it calls sits in the anonymous namespace, so other files reach this copy through
// this wrapper.
void cacheAttentionAvx512(const float* q, const float* keys, const float* values, int past, const float* key,
                    const float* value, int d, float scale, float* scores, float* out)
{
    cacheAttentionBody<Avx512>(q, keys, values, past, key, value, d, scale, scores, out);
}

} // namespace corvane::kernels

#pragma GCC pop_options
