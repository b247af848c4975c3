// The AVX2 path of FloatLinear (with FMA and F16C); called only when the processor has them.
#include "Engine/Kernels/FloatLinearPaths.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#include <immintrin.h>

namespace corvane::kernels {

namespace {

__m256 load(const float* w) { return _mm256_loadu_ps(w); }
__m256 load(const std::uint16_t* w) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w))); }
float scalar(float w) { return w; }
float scalar(std::uint16_t w) { return _cvtsh_ss(w); }

// Folds the upper half onto the lower, twice over: lanes v0 to v7 give ((v0+v4) + (v2+v6)) +
// ((v1+v5) + (v3+v7)). Float addition is not associative, so another order can change the last
// bits.
float sum(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

//! Two running sums per row over 16 floats a step, the ragged end in plain arithmetic.
template <int M, class W>
void rows(const float* x, int k, const W* w, int first, int last, const float* bias, float* y, int n)
{
    for (int c = first; c < last; ++c) {
        const W* wc = w + std::int64_t(c) * k;
        __m256 a[M], b[M];
        for (int r = 0; r < M; ++r) a[r] = b[r] = _mm256_setzero_ps();
        int i = 0;
        // With k = 37, two steps cover elements 0 to 31 and i stops at 32, leaving 5 for the plain
        // loop below; with k < 16 that loop does all the work.
        for (; i + 16 <= k; i += 16) {
            const __m256 w0 = load(wc + i), w1 = load(wc + i + 8);
            for (int r = 0; r < M; ++r) {
                a[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + std::int64_t(r) * k + i), w0, a[r]);
                b[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + std::int64_t(r) * k + i + 8), w1, b[r]);
            }
        }
        const float add = bias ? bias[c] : 0.0f;
        for (int r = 0; r < M; ++r) {
            float s = sum(_mm256_add_ps(a[r], b[r]));
            for (int j = i; j < k; ++j) s += x[std::int64_t(r) * k + j] * scalar(wc[j]);
            // c counts from the start of w, not from first, so calls over disjoint ranges of
            // weight rows write disjoint elements of one y.
            y[std::int64_t(r) * n + c] = s + add;
        }
    }
}

} // namespace

// Turns the row count into a template argument, which gives the loops over r a fixed length. m
// must be 1 to 4: default takes any other value as four rows.
void floatRowsAvx2(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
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

// The uint16_t pointer selects the overloads of load and scalar that widen halves; from there on
// the sums run as for floats.
void halfRowsAvx2(const float* x, int m, int k, const std::uint16_t* w, int first, int last, const float* bias, float* y,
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
