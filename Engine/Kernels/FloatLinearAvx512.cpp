// The AVX-512 path of FloatLinear; called only when the processor has AVX-512 (F, BW, VL).
#include "Engine/Kernels/FloatLinearPaths.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512dq,avx512vl,avx512bw")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace corvane::kernels {

namespace {

__m512 load(const float* w) { return _mm512_loadu_ps(w); }
__m512 load(const std::uint16_t* w) { return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))); }
// Masked-off elements are not read from memory and come out as zero, so the load may start fewer
// than 16 elements before the end of the data.
__m512 loadTail(__mmask16 mask, const float* w) { return _mm512_maskz_loadu_ps(mask, w); }
__m512 loadTail(__mmask16 mask, const std::uint16_t* w) { return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, w)); }

//! Two running sums per row over 32 floats a step, the ragged end under a mask.
template <int M, class W>
void rows(const float* x, int k, const W* w, int first, int last, const float* bias, float* y, int n)
{
    // For k = 53, k % 16 is 5 and the mask is 31, the low five lanes. A multiple of 16 gives an
    // empty mask, and the masked step is then skipped because i has reached k.
    const __mmask16 tailMask = __mmask16((1u << (k % 16)) - 1u);
    for (int c = first; c < last; ++c) {
        const W* wc = w + std::int64_t(c) * k;
        __m512 a[M], b[M];
        for (int r = 0; r < M; ++r) a[r] = b[r] = _mm512_setzero_ps();
        int i = 0;
        for (; i + 32 <= k; i += 32) {
            const __m512 w0 = load(wc + i), w1 = load(wc + i + 16);
            for (int r = 0; r < M; ++r) {
                a[r] = _mm512_fmadd_ps(_mm512_loadu_ps(x + std::int64_t(r) * k + i), w0, a[r]);
                b[r] = _mm512_fmadd_ps(_mm512_loadu_ps(x + std::int64_t(r) * k + i + 16), w1, b[r]);
            }
        }
        // Fewer than 32 elements are left here, so at most one full vector fits: k = 53 takes 32,
        // then 16, and i = 48 leaves 5 for the mask.
        if (i + 16 <= k) {
            const __m512 w0 = load(wc + i);
            for (int r = 0; r < M; ++r) a[r] = _mm512_fmadd_ps(_mm512_loadu_ps(x + std::int64_t(r) * k + i), w0, a[r]);
            i += 16;
        }
        // Lanes outside the mask add 0 · 0 and leave b[r] as it was. The weights are loaded once
        // and shared by the M rows.
        if (i < k) {
            const __m512 w0 = loadTail(tailMask, wc + i);
            for (int r = 0; r < M; ++r)
                b[r] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tailMask, x + std::int64_t(r) * k + i), w0, b[r]);
        }
        const float add = bias ? bias[c] : 0.0f;
        for (int r = 0; r < M; ++r) y[std::int64_t(r) * n + c] = _mm512_reduce_add_ps(_mm512_add_ps(a[r], b[r])) + add;
    }
}

} // namespace

// m must be 1 to 4, as default runs the four-row kernel for any other value and would touch four
// rows of x and y.
void floatRowsAvx512(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                     int n)
{
    switch (m) {
    case 1:
        return rows<1>(x, k, w, first, last, bias, y, n);
    case 2:
        return rows<2>(x, k, w, first, last, bias, y, n);
    case 3:
        return rows<3>(x, k, w, first, last, bias, y, n);
    default:
        return rows<4>(x, k, w, first, last, bias, y, n);
    }
}

// Same dispatch; the element type of w picks the load and loadTail that widen 16 halves to floats.
void halfRowsAvx512(const float* x, int m, int k, const std::uint16_t* w, int first, int last, const float* bias, float* y,
                     int n)
{
    switch (m) {
    case 1:
        return rows<1>(x, k, w, first, last, bias, y, n);
    case 2:
        return rows<2>(x, k, w, first, last, bias, y, n);
    case 3:
        return rows<3>(x, k, w, first, last, bias, y, n);
    default:
        return rows<4>(x, k, w, first, last, bias, y, n);
    }
}

} // namespace corvane::kernels

#pragma GCC pop_options
