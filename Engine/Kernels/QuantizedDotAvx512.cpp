// Compiled for AVX-512 (F, BW, VL, VNNI) through the pragma below; called only when the
// processor has them.
#include "Engine/Kernels/QuantizedBlocks.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni")
// GCC 12 reports its own AVX-512 intrinsics (setzero, reduce) as reading uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <vector>

namespace corvane::kernels {

namespace {

//! One group of weights as 64 unsigned bytes in the activations' order: for 4 bits the low
//! nibbles (even elements) in the lower half and the high nibbles (odd elements) in the upper.
template <int bits>
__m512i groupBytes(const std::uint8_t* w)
{
    if constexpr (bits == 4) {
        const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i lo = _mm256_and_si256(packed, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), nibble);
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    } else {
        return _mm512_loadu_si512(w);
    }
}

//! Weight rows a decode pass reads at once: independent streams in flight keep a decode
//! product at the memory's pace rather than one load's latency.
constexpr int decodeColumns = 4;

//! How far ahead of its reads a decode pass asks for a weight row's bytes.
constexpr int prefetchBytes = 768;

//! Scales and biases as floats, sixteen at a time from element `i` (the rest up to `count`
//! filled with zeros).
template <ScaleType T>
__m512 loadScales(const void* p, std::int64_t i, int count)
{
    const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
    if constexpr (T == ScaleType::f32) {
        return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(p) + i);
    } else {
        const __m256i h = _mm256_maskz_loadu_epi16(mask, static_cast<const std::uint16_t*>(p) + i);
        if constexpr (T == ScaleType::bf16) {
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
        } else {
            return _mm512_cvtph_ps(h);
        }
    }
}

//! For one weight row: factor[g] = scale[g] · x's scale[g] for every group (padded with zeros
//! to a multiple of 16), and the row's affine offset Σ bias[g] · x's sum[g] in sixteen partial
//! sums (the caller starts its accumulator from them, so that one reduction serves both).
template <ScaleType T>
__m512 rowFactors(const QuantizedWeightRows& w, std::int64_t first, int groups, const float* xScale,
                 const float* xSum, float* factor)
{
    __m512 offset = _mm512_setzero_ps();
    for (int g = 0; g < groups; g += 16) {
        const int count = groups - g;
        const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
        const __m512 d = _mm512_maskz_loadu_ps(mask, xScale + g);
        const __m512 sum = _mm512_maskz_loadu_ps(mask, xSum + g);
        _mm512_storeu_ps(factor + g, _mm512_mul_ps(loadScales<T>(w.scales, first + g, count), d));
        offset = _mm512_fmadd_ps(loadScales<T>(w.biases, first + g, count), sum, offset);
    }
    return offset;
}

//! Up to eight activation rows against one weight row at a time, for each weight row. The
//! factors scale · x's scale of every (row, group) are made sixteen groups at a time first,
//! so that each group costs a load, an integer dot product, a conversion and a multiply-add
//! whose factor is broadcast from memory; the affine offsets run in vectors beside them.
template <int bits, int rows, ScaleType T>
void dot(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out, int ldo)
{
    const int groups = x.k / quantGroup;
    const int padded = (groups + 15) / 16 * 16;
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    thread_local std::vector<float> factorScratch;
    factorScratch.resize(std::size_t(rows) * std::size_t(padded));
    float* factors = factorScratch.data();
    for (int n = 0; n < w.count; ++n) {
        const std::uint8_t* row = w.bytes + std::int64_t(n) * w.rowBytes;
        const std::int64_t first = std::int64_t(n) * groups;
        __m512 acc[rows];
        for (int r = 0; r < rows; ++r) {
            acc[r] = _mm512_setzero_ps();
        }
        for (int g = 0; g < groups; g += 16) {
            const int count = groups - g;
            const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
            const __m512 scales = loadScales<T>(w.scales, first + g, count);
            const __m512 biases = loadScales<T>(w.biases, first + g, count);
            for (int r = 0; r < rows; ++r) {
                const std::int64_t xr = std::int64_t(row0 + r) * groups + g;
                _mm512_storeu_ps(factors + r * padded + g,
                                 _mm512_mul_ps(scales, _mm512_maskz_loadu_ps(mask, x.scale + xr)));
                acc[r] = _mm512_fmadd_ps(biases, _mm512_maskz_loadu_ps(mask, x.sum + xr), acc[r]);
            }
        }
        for (int g = 0; g < groups; ++g) {
            const __m512i wq = groupBytes<bits>(row + g * bytesPerGroup);
            for (int r = 0; r < rows; ++r) {
                const std::int64_t xr = std::int64_t(row0 + r);
                const __m512i xq = _mm512_loadu_si512(x.q + xr * x.k + g * quantGroup);
                const __m512i q = _mm512_dpbusd_epi32(_mm512_setzero_si512(), wq, xq);
                acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), _mm512_set1_ps(factors[r * padded + g]), acc[r]);
            }
        }
        for (int r = 0; r < rows; ++r) {
            out[std::int64_t(r) * ldo + n] = _mm512_reduce_add_ps(acc[r]);
        }
    }
}

//! One activation row against `decodeColumns` weight rows at a time. A 4-bit row is read 64
//! bytes (two groups) per load: its low nibbles give both groups' even elements, its high
//! nibbles their odd ones, so the integer sums of group g land in lanes 0-7 and of g+1 in
//! lanes 8-15, and one float multiply-add per pair applies both groups' factors. Returns the
//! rows done; the caller finishes the rest.
template <int bits, ScaleType T>
int dotDecode(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out)
{
    const int groups = x.k / quantGroup;
    const int padded = (groups + 15) / 16 * 16;
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    const std::int64_t xr = row0;
    const std::int8_t* xq = x.q + xr * x.k;
    const float* xScale = x.scale + xr * groups;
    const float* xSum = x.sum + xr * groups;
    // Factors of the rows in flight, each padded to whole vectors.
    thread_local std::vector<float> factorScratch;
    factorScratch.resize(std::size_t(decodeColumns) * std::size_t(padded));
    float* factors = factorScratch.data();
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    // Lanes 0-7 take a pair's first factor, lanes 8-15 its second.
    const __m512i pairIndex = _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    int n = 0;
    for (; n + decodeColumns <= w.count; n += decodeColumns) {
        __m512 acc[decodeColumns];
        const std::uint8_t* rows[decodeColumns];
        for (int c = 0; c < decodeColumns; ++c) {
            rows[c] = w.bytes + std::int64_t(n + c) * w.rowBytes;
            acc[c] = rowFactors<T>(w, std::int64_t(n + c) * groups, groups, xScale, xSum, factors + c * padded);
        }
        int g = 0;
        if constexpr (bits == 4) {
            for (; g + 2 <= groups; g += 2) {
                const __m512i x0 = _mm512_loadu_si512(xq + g * quantGroup);
                const __m512i x1 = _mm512_loadu_si512(xq + (g + 1) * quantGroup);
                const __m512i even = _mm512_shuffle_i64x2(x0, x1, 0x44);
                const __m512i odd = _mm512_shuffle_i64x2(x0, x1, 0xEE);
                const __m512i index = _mm512_add_epi32(pairIndex, _mm512_set1_epi32(g & 15));
                for (int c = 0; c < decodeColumns; ++c) {
                    const std::uint8_t* at = rows[c] + g * bytesPerGroup;
                    _mm_prefetch(reinterpret_cast<const char*>(at + prefetchBytes), _MM_HINT_T0);
                    const __m512i packed = _mm512_loadu_si512(at);
                    const __m512i lo = _mm512_and_si512(packed, nibble);
                    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(packed, 4), nibble);
                    const __m512i q = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, even), hi, odd);
                    const __m512 f = _mm512_permutexvar_ps(index, _mm512_loadu_ps(factors + c * padded + (g & ~15)));
                    acc[c] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), f, acc[c]);
                }
            }
        }
        for (; g < groups; ++g) {
            const __m512i xg = _mm512_loadu_si512(xq + g * quantGroup);
            for (int c = 0; c < decodeColumns; ++c) {
                const std::uint8_t* at = rows[c] + g * bytesPerGroup;
                _mm_prefetch(reinterpret_cast<const char*>(at + prefetchBytes), _MM_HINT_T0);
                const __m512i q = _mm512_dpbusd_epi32(_mm512_setzero_si512(), groupBytes<bits>(at), xg);
                acc[c] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), _mm512_set1_ps(factors[c * padded + g]), acc[c]);
            }
        }
        for (int c = 0; c < decodeColumns; ++c) {
            out[n + c] = _mm512_reduce_add_ps(acc[c]);
        }
    }
    return n;
}

template <int bits, ScaleType T>
void dotRows(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    switch (rows) {
    case 1: {
        const int done = dotDecode<bits, T>(x, row0, w, out);
        return dot<bits, 1, T>(x, row0, afterRows(w, done, x.k / quantGroup), out + done, ldo);
    }
    case 2:
        return dot<bits, 2, T>(x, row0, w, out, ldo);
    case 3:
        return dot<bits, 3, T>(x, row0, w, out, ldo);
    case 4:
        return dot<bits, 4, T>(x, row0, w, out, ldo);
    case 5:
        return dot<bits, 5, T>(x, row0, w, out, ldo);
    case 6:
        return dot<bits, 6, T>(x, row0, w, out, ldo);
    case 7:
        return dot<bits, 7, T>(x, row0, w, out, ldo);
    default:
        return dot<bits, 8, T>(x, row0, w, out, ldo);
    }
}

} // namespace

void quantizedDotAvx512(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { dotRows<bits, T>(x, row0, rows, w, out, ldo); });
}

} // namespace corvane::kernels

#pragma GCC pop_options
