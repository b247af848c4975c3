// Compiled for AVX2 and FMA through the pragma below; called only when the processor has them.
#include "Engine/Kernels/QuantizedBlocks.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <immintrin.h>

namespace corvane::kernels {

namespace {

float horizontalSum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

//! Eight int32 partial sums of one 4-bit group against one activation group: the low nibbles
//! meet the even elements, the high nibbles the odd ones (each pair sum fits int16: 2·15·127).
__m256i groupDot4(__m256i lo, __m256i hi, const std::int8_t* x)
{
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
    const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(lo, even), _mm256_maddubs_epi16(hi, odd));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

//! The same for an 8-bit group, widened to int16 first (255·127·2 would saturate maddubs).
__m256i groupDot8(const std::uint8_t* w, const std::int8_t* x)
{
    __m256i sum = _mm256_setzero_si256();
    for (int c = 0; c < 4; ++c) {
        const __m256i wc = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * c)));
        const __m256i xc = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16 * c)));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(wc, xc));
    }
    return sum;
}

template <int bits, int rows, ScaleType T>
void dot(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out, int ldo)
{
    const int groups = x.k / quantGroup;
    constexpr int groupBytes = quantGroup * bits / 8;
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    for (int n = 0; n < w.count; ++n) {
        const std::uint8_t* row = w.bytes + std::int64_t(n) * w.rowBytes;
        const std::int64_t first = std::int64_t(n) * groups;
        __m256 acc[rows];
        float offset[rows];
        for (int r = 0; r < rows; ++r) {
            acc[r] = _mm256_setzero_ps();
            offset[r] = 0.0f;
        }
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* wg = row + g * groupBytes;
            __m256i lo, hi;
            if constexpr (bits == 4) {
                const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg));
                lo = _mm256_and_si256(packed, nibble);
                hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), nibble);
            }
            for (int r = 0; r < rows; ++r) {
                const std::int64_t xr = std::int64_t(row0 + r);
                const std::int8_t* xg = x.q + xr * x.k + g * quantGroup;
                __m256i q;
                if constexpr (bits == 4) {
                    q = groupDot4(lo, hi, xg);
                } else {
                    q = groupDot8(wg, xg);
                }
                const float factor = scaleAt<T>(w.scales, first + g) * x.scale[xr * groups + g];
                acc[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q), _mm256_set1_ps(factor), acc[r]);
                offset[r] += scaleAt<T>(w.biases, first + g) * x.sum[xr * groups + g];
            }
        }
        for (int r = 0; r < rows; ++r) {
            out[std::int64_t(r) * ldo + n] = horizontalSum(acc[r]) + offset[r];
        }
    }
}

template <int bits, ScaleType T>
void dotRows(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    switch (rows) {
    case 1:
        return dot<bits, 1, T>(x, row0, w, out, ldo);
    case 2:
        return dot<bits, 2, T>(x, row0, w, out, ldo);
    case 3:
        return dot<bits, 3, T>(x, row0, w, out, ldo);
    default:
        return dot<bits, 4, T>(x, row0, w, out, ldo);
    }
}

} // namespace

void quantizedDotAvx2(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                      int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { dotRows<bits, T>(x, row0, rows, w, out, ldo); });
}

} // namespace corvane::kernels

#pragma GCC pop_options
