// Compiled for AVX-512 (F, BW, VL, VNNI) through the pragma below; called only when the
// processor has them.
#include "Engine/Kernels/QuantizedBlocks.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni")
// GCC 12 reports its own AVX-512 intrinsics (setzero, reduce) as reading uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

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

template <int bits, int rows, ScaleType T>
void dot(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out, int ldo)
{
    const int groups = x.k / quantGroup;
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    for (int n = 0; n < w.count; ++n) {
        const std::uint8_t* row = w.bytes + std::int64_t(n) * w.rowBytes;
        const std::int64_t first = std::int64_t(n) * groups;
        __m512 acc[rows];
        float offset[rows];
        for (int r = 0; r < rows; ++r) {
            acc[r] = _mm512_setzero_ps();
            offset[r] = 0.0f;
        }
        for (int g = 0; g < groups; ++g) {
            const __m512i wq = groupBytes<bits>(row + g * bytesPerGroup);
            for (int r = 0; r < rows; ++r) {
                const std::int64_t xr = std::int64_t(row0 + r);
                const __m512i xq = _mm512_loadu_si512(x.q + xr * x.k + g * quantGroup);
                const __m512i q = _mm512_dpbusd_epi32(_mm512_setzero_si512(), wq, xq);
                const float factor = scaleAt<T>(w.scales, first + g) * x.scale[xr * groups + g];
                acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), _mm512_set1_ps(factor), acc[r]);
                offset[r] += scaleAt<T>(w.biases, first + g) * x.sum[xr * groups + g];
            }
        }
        for (int r = 0; r < rows; ++r) {
            out[std::int64_t(r) * ldo + n] = _mm512_reduce_add_ps(acc[r]) + offset[r];
        }
    }
}

//! One activation row against four weight rows at a time: four independent streams of weights
//! in flight keep a decode product at the memory's pace rather than one load's latency.
template <int bits, ScaleType T>
int dotFourColumns(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out)
{
    const int groups = x.k / quantGroup;
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    const std::int64_t xr = row0;
    const std::int8_t* xq = x.q + xr * x.k;
    const float* xScale = x.scale + xr * groups;
    const float* xSum = x.sum + xr * groups;
    int n = 0;
    for (; n + 4 <= w.count; n += 4) {
        __m512 acc[4];
        float offset[4];
        const std::uint8_t* rows[4];
        for (int c = 0; c < 4; ++c) {
            acc[c] = _mm512_setzero_ps();
            offset[c] = 0.0f;
            rows[c] = w.bytes + std::int64_t(n + c) * w.rowBytes;
        }
        for (int g = 0; g < groups; ++g) {
            const __m512i xg = _mm512_loadu_si512(xq + g * quantGroup);
            const float d = xScale[g];
            const float sum = xSum[g];
            for (int c = 0; c < 4; ++c) {
                const std::int64_t at = std::int64_t(n + c) * groups + g;
                const __m512i q = _mm512_dpbusd_epi32(_mm512_setzero_si512(),
                                                      groupBytes<bits>(rows[c] + g * bytesPerGroup), xg);
                acc[c] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), _mm512_set1_ps(scaleAt<T>(w.scales, at) * d), acc[c]);
                offset[c] += scaleAt<T>(w.biases, at) * sum;
            }
        }
        for (int c = 0; c < 4; ++c) {
            out[n + c] = _mm512_reduce_add_ps(acc[c]) + offset[c];
        }
    }
    return n;
}

template <int bits, ScaleType T>
void dotRows(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    switch (rows) {
    case 1: {
        const int done = dotFourColumns<bits, T>(x, row0, w, out);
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
    const auto typed = [&]<ScaleType T>() {
        if (w.bits == 4) {
            dotRows<4, T>(x, row0, rows, w, out, ldo);
        } else {
            dotRows<8, T>(x, row0, rows, w, out, ldo);
        }
    };
    switch (w.type) {
    case ScaleType::f32:
        return typed.template operator()<ScaleType::f32>();
    case ScaleType::bf16:
        return typed.template operator()<ScaleType::bf16>();
    case ScaleType::f16:
        return typed.template operator()<ScaleType::f16>();
    }
}

} // namespace corvane::kernels

#pragma GCC pop_options
