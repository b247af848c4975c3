/*
 * Computes the two matrix products the voice-activity network runs on: a full product with a bias
 * per row, and a matrix-vector product added onto what the output already holds. Both public entry
 * points ask once whether the processor has AVX2 and FMA, then take the vector path or the plain
 * loops. The vector paths keep a block of results in registers over the whole inner dimension and
 * store it once at the end. No state is kept between calls, and the output must not overlap the
 * inputs, since blocks are stored while later ones still read them.
 */
#include "Engine/Speech/Silero/SileroGemm.h"

#include <immintrin.h>

#include <cmath>

namespace corvane::silero {

// Starts each row of C at its bias, then adds whole rows of B scaled by one element of A, so the
// inner loop walks contiguous memory. Old contents of C are overwritten; with K = 0 each row is
// just its bias.
void gemmPortable(const float* a, const float* b, const float* bias, float* c, std::size_t m, std::size_t k,
               std::size_t n)
{
    for (std::size_t i = 0; i < m; ++i) {
        float* row = c + i * n;
        for (std::size_t j = 0; j < n; ++j) {
            row[j] = bias[i];
        }
        for (std::size_t p = 0; p < k; ++p) {
            const float weight = a[i * k + p];
            const float* source = b + p * n;
            for (std::size_t j = 0; j < n; ++j) {
                row[j] += weight * source[j];
            }
        }
    }
}

namespace {

//! Rows `i0` to `i0 + Rows` and columns `j0` to `j0 + 16` of C, held in registers over K.
template <int Rows>
__attribute__((target("avx2,fma"), always_inline)) inline void tile(const float* a, const float* b, const float* bias,
                                                                    float* c, std::size_t i0, std::size_t j0,
                                                                    std::size_t k, std::size_t n)
{
    // With six rows the sums take 12 of the 16 AVX registers, leaving room for the two columns
    // vectors of B and the weight; more rows would spill to memory inside the hot loop.
    __m256 low[Rows];
    __m256 high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm256_set1_ps(bias[i0 + r]);
        high[r] = low[r];
    }
    for (std::size_t p = 0; p < k; ++p) {
        const __m256 b0 = _mm256_loadu_ps(b + p * n + j0);
        const __m256 b1 = _mm256_loadu_ps(b + p * n + j0 + 8);
        for (int r = 0; r < Rows; ++r) {
            const __m256 weight = _mm256_broadcast_ss(a + (i0 + r) * k + p);
            low[r] = _mm256_fmadd_ps(weight, b0, low[r]);
            high[r] = _mm256_fmadd_ps(weight, b1, high[r]);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm256_storeu_ps(c + (i0 + r) * n + j0, low[r]);
        _mm256_storeu_ps(c + (i0 + r) * n + j0 + 8, high[r]);
    }
}

//! Rows `i0` to `i0 + Rows` and columns `j0` to `j0 + 8`.
template <int Rows>
__attribute__((target("avx2,fma"), always_inline)) inline void narrowTile(const float* a, const float* b,
                                                                          const float* bias, float* c, std::size_t i0,
                                                                          std::size_t j0, std::size_t k, std::size_t n)
{
    // One vector per row instead of two lets twelve rows fit: 12 sums, one vector of B and one
    // weight make 14 registers.
    __m256 acc[Rows];
    for (int r = 0; r < Rows; ++r) {
        acc[r] = _mm256_set1_ps(bias[i0 + r]);
    }
    for (std::size_t p = 0; p < k; ++p) {
        const __m256 b0 = _mm256_loadu_ps(b + p * n + j0);
        for (int r = 0; r < Rows; ++r) {
            acc[r] = _mm256_fmadd_ps(_mm256_broadcast_ss(a + (i0 + r) * k + p), b0, acc[r]);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm256_storeu_ps(c + (i0 + r) * n + j0, acc[r]);
    }
}

//! Columns `j0` to `n` (fewer than 8) of every row, one at a time, with the same fused
//! multiply-adds in the same order as the tiles, so a column's result never depends on how
//! many columns the product has.
__attribute__((target("avx2,fma"))) void tailColumns(const float* a, const float* b, const float* bias, float* c, std::size_t m, std::size_t k,
                 std::size_t n, std::size_t j0)
{
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = j0; j < n; ++j) {
            float sum = bias[i];
            for (std::size_t p = 0; p < k; ++p) {
                sum = std::fma(a[i * k + p], b[p * n + j], sum);
            }
            c[i * n + j] = sum;
        }
    }
}

// Covers C in strips of 16 columns, then one of 8 if it fits, then single columns. For N = 28 that
// is columns 0–15, 16–23 and 24–27; for one window of four frames (N = 4) only the single columns
// run. Rows left over from the blocks of six or twelve go one at a time, so M = 258 is 43 full
// blocks and M = 512 is 85 blocks and two single rows.
__attribute__((target("avx2,fma"))) void gemmAvx2(const float* a, const float* b, const float* bias, float* c,
                                                   std::size_t m, std::size_t k, std::size_t n)
{
    const std::size_t wide = n - n % 16;
    for (std::size_t j0 = 0; j0 < wide; j0 += 16) {
        std::size_t i0 = 0;
        for (; i0 + 6 <= m; i0 += 6) {
            tile<6>(a, b, bias, c, i0, j0, k, n);
        }
        for (; i0 < m; ++i0) {
            tile<1>(a, b, bias, c, i0, j0, k, n);
        }
    }
    std::size_t done = wide;
    if (n - done >= 8) {
        std::size_t i0 = 0;
        for (; i0 + 12 <= m; i0 += 12) {
            narrowTile<12>(a, b, bias, c, i0, done, k, n);
        }
        for (; i0 < m; ++i0) {
            narrowTile<1>(a, b, bias, c, i0, done, k, n);
        }
        done += 8;
    }
    if (done < n) {
        tailColumns(a, b, bias, c, m, k, n, done);
    }
}

// Loads 64 elements of y into eight registers, adds every scaled row of `at` to them and stores
// them once, instead of rewriting y for each of the K rows. Starting from y rather than zero is
// what makes this accumulate.
__attribute__((target("avx2,fma"))) void matvecAvx2(const float* at, const float* x, float* y, std::size_t m,
                                                     std::size_t k)
{
    std::size_t i0 = 0;
    for (; i0 + 64 <= m; i0 += 64) {
        __m256 acc[8];
        for (int v = 0; v < 8; ++v) {
            acc[v] = _mm256_loadu_ps(y + i0 + std::size_t(v) * 8);
        }
        for (std::size_t p = 0; p < k; ++p) {
            const __m256 scale = _mm256_broadcast_ss(x + p);
            const float* row = at + p * m + i0;
            for (int v = 0; v < 8; ++v) {
                acc[v] = _mm256_fmadd_ps(_mm256_loadu_ps(row + v * 8), scale, acc[v]);
            }
        }
        for (int v = 0; v < 8; ++v) {
            _mm256_storeu_ps(y + i0 + std::size_t(v) * 8, acc[v]);
        }
    }
    // The last M % 64 elements, none when M is 512.
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t i = i0; i < m; ++i) {
            y[i] = std::fma(at[p * m + i], x[p], y[i]);
        }
    }
}

bool hasAvx2()
{
    // The vector functions are compiled for AVX2 and FMA whatever the rest of the build targets,
    // so they may be reached only after this test; elsewhere they would stop on an illegal
    // instruction.
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

} // namespace

void gemm(const float* a, const float* b, const float* bias, float* c, std::size_t m, std::size_t k, std::size_t n)
{
    if (hasAvx2()) {
        gemmAvx2(a, b, bias, c, m, k, n);
    } else {
        gemmPortable(a, b, bias, c, m, k, n);
    }
}

// Multiplies and adds as separate operations, so its last bits can differ from those of the fused
// vector path.
void matvecAccumulatePortable(const float* at, const float* x, float* y, std::size_t m, std::size_t k)
{
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t i = 0; i < m; ++i) {
            y[i] += at[p * m + i] * x[p];
        }
    }
}

void matvecAccumulate(const float* at, const float* x, float* y, std::size_t m, std::size_t k)
{
    if (hasAvx2()) {
        matvecAvx2(at, x, y, m, k);
    } else {
        matvecAccumulatePortable(at, x, y, m, k);
    }
}

} // namespace corvane::silero
