// The AVX2 (with FMA) path of the element-wise math; called only when the processor has them.
// Only the attention over halves uses F16C, and it is called only when the processor has that too.
#include "Engine/Kernels/ElementwiseMathPaths.h"
#include "Engine/Kernels/CacheAttentionPaths.h"
#include "Engine/Kernels/CausalAttentionPaths.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/FullAttentionPaths.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#include <immintrin.h>

namespace corvane::kernels {

namespace {

// Serves as V for the body headers included below. They are included inside this unnamed
// namespace, so their templates get internal linkage and code built for AVX2 cannot be merged with
// another path's instantiations.
struct Avx2 {
    using F = __m256;
    static constexpr int width = 8;
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    // Reads eight halves (16 bytes) and widens them, which is exact. Sharing the name `load` lets
    // the same template take float or half pointers.
    static F load(const std::uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F set(float v) { return _mm256_set1_ps(v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    // If either operand is NaN the instruction returns b, so swapping the arguments can change the
    // result; min behaves the same way.
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    // -0.0f has only the sign bit set: andnot clears that bit here, and the xor in negate flips
    // it, which also turns 0 into -0.
    static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static F negate(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    // Gives a lane of all ones where a < b and zeros elsewhere; a NaN on either side compares
    // false.
    static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    // blendv takes its second operand where the mask is set, hence the swapped order: the result
    // is a where the mask holds and b elsewhere.
    static F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
    // Ties go to the even integer: 2.5 becomes 2 and 3.5 becomes 4.
    static F roundNearest(F a) { return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static F exponentScale(F n)
    {
        // Builds 2^n by writing the biased exponent into the float's bits: n = 3 gives 130 << 23,
        // which is 8.0f. It holds for whole n from -126 to 127; -127 gives 0, 128 gives infinity,
        // and beyond that the bits are no power of two.
        const __m256i e = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
        return _mm256_castsi256_ps(_mm256_slli_epi32(e, 23));
    }
    static float reduceAdd(F a)
    {
        const __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
    static float reduceMax(F a)
    {
        // Halves, then pairs, as in reduceAdd; without NaNs the order does not affect the maximum.
        const __m128 s = _mm_max_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        const __m128 t = _mm_max_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_max_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
};

#include "Engine/Kernels/ElementwiseMathBody.h"
#include "Engine/Kernels/FullAttentionBody.h"
#include "Engine/Kernels/CausalAttentionBody.h"
#include "Engine/Kernels/CacheAttentionBody.h"

} // namespace

void expFloatsAvx2(const float* x, float* y, int n) { ElementwiseMath<Avx2>::expRow(x, y, n); }
void erfFloatsAvx2(const float* x, float* y, int n) { ElementwiseMath<Avx2>::erfRow(x, y, n); }
void softmaxRowAvx2(float* row, int n) { ElementwiseMath<Avx2>::softmax(row, n); }
void geluRowAvx2(const float* x, const float* bias, float* y, int n) { ElementwiseMath<Avx2>::geluBiasRow(x, bias, y, n); }

float fullAttentionPartAvx2(const float* q, const float* keysT, int stride, const float* values, int m, int d,
                            float scale, float* scores, float* out)
{
    return FullAttentionBlock<Avx2>::part(q, keysT, stride, values, m, d, scale, scores, out);
}

// Only the keys and values are halves; the query, scores and output stay float32, so the
// arithmetic is the same as in the float version once loaded.
float fullAttentionPartHalfAvx2(const float* q, const std::uint16_t* keysT, int stride,
                                const std::uint16_t* values, int m, int d, float scale, float* scores, float* out)
{
    return FullAttentionBlock<Avx2>::part(q, keysT, stride, values, m, d, scale, scores, out);
}

void fullAttentionAvx2(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                     int m, int d, float scale, float* scores, float* out, int outStride)
{
    FullAttentionBlock<Avx2>::block(q, qStride, count, keysT, stride, values, m, d, scale, scores, out, outStride);
}

// Any head width d works here, since accumulate finishes odd columns one by one. With width 8 the
// score loop holds 4 × 2 sums, 2 key vectors and 1 broadcast query value, 11 of the 16 registers;
// more lanes would risk spilling.
void causalAttentionAvx2(const CausalAttentionTile& tile) { CausalAttentionBlock<Avx2>::tile(tile); }

// Here d must be a multiple of 8: d = 40 is summed as one strip of 32 columns and one of 8, with
// no scalar tail.
void cacheAttentionAvx2(const float* q, const float* keys, const float* values, int past, const float* key,
                    const float* value, int d, float scale, float* scores, float* out)
{
    cacheAttentionBody<Avx2>(q, keys, values, past, key, value, d, scale, scores, out);
}

} // namespace corvane::kernels

#pragma GCC pop_options
