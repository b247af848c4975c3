// Compiled for AVX-512 (F, BW, VL, VNNI) through the pragma below; called only when the
// processor has them.
#include "Engine/Kernels/QuantizedBlocks.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni,gfni")
// GCC 12 reports its own AVX-512 intrinsics (setzero, reduce) as reading uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <atomic>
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

//! Weight rows a decode pass reads at once. A 4-bit pass does twice the arithmetic per byte:
//! four rows in flight keep it at the memory's pace (one at a time measured a quarter slower
//! on 2 threads). An 8-bit pass is light enough that one row at a time, a single stream through
//! memory, is as fast on 2 threads and 5-10 % faster on 8.
template <int bits>
constexpr int decodeColumns = bits == 4 ? 4 : 1;

//! Passes of a decode product between asking for a pass's scales and biases and reading them.
constexpr int scalesPassesAhead = 2;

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

//! The high nibble of every byte, moved to its low bits: one bit-matrix product per byte where
//! the processor has it (each output bit i takes input bit i + 4), else a shift and a mask.
template <bool bitMatrix>
inline __m512i highNibbles(__m512i packed, __m512i nibble)
{
    if constexpr (bitMatrix) {
        return _mm512_gf2p8affine_epi64_epi8(packed, _mm512_set1_epi64(0x1020408000000000LL), 0);
    } else {
        return _mm512_and_si512(_mm512_srli_epi16(packed, 4), nibble);
    }
}

//! One activation row against `decodeColumns` weight rows at a time. A 4-bit row is read 64
//! bytes (two groups) per load: its low nibbles give both groups' even elements, its high
//! nibbles their odd ones, so the integer sums of group g land in lanes 0-7 and of g+1 in
//! lanes 8-15, and one float multiply-add per pair applies both groups' factors. Returns the
//! rows done; the caller finishes the rest.
template <int bits, ScaleType T, bool bitMatrix>
int dotDecode(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out)
{
    const int groups = x.k / quantGroup;
    const int padded = (groups + 15) / 16 * 16;
    constexpr int columns = decodeColumns<bits>;
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    const std::int64_t xr = row0;
    const std::int8_t* xq = x.q + xr * x.k;
    const float* xScale = x.scale + xr * groups;
    const float* xSum = x.sum + xr * groups;
    // Factors of the rows in flight, each padded to whole vectors.
    thread_local std::vector<float> factorScratch;
    factorScratch.resize(std::size_t(columns) * std::size_t(padded));
    float* factors = factorScratch.data();
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    // Lanes 0-7 take a pair's first factor, lanes 8-15 its second.
    const __m512i pairIndex = _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    // The rows of a pass lie side by side, so the same place one pass on is the next stretch of
    // the matrix: each load asks for the line the next pass reads there (for 4 bits a fifth
    // faster on 2 threads than a fixed distance within the row, once the scales come ahead too).
    const std::int64_t ahead = std::int64_t(columns) * w.rowBytes;
    // Scales and biases are streams of their own, read at the start of each pass: asked for
    // two passes ahead, they are in the cache when the pass needs them.
    const std::int64_t scaleRowBytes = std::int64_t(groups) * (T == ScaleType::f32 ? 4 : 2);
    const std::int64_t scalesAhead = std::int64_t(scalesPassesAhead) * columns * scaleRowBytes;
    int n = 0;
    for (; n + columns <= w.count; n += columns) {
        if (n + (scalesPassesAhead + 1) * columns <= w.count) {
            const std::int64_t from = std::int64_t(n) * scaleRowBytes + scalesAhead;
            for (std::int64_t b = 0; b < columns * scaleRowBytes; b += 64) {
                _mm_prefetch(static_cast<const char*>(w.scales) + from + b, _MM_HINT_T0);
                _mm_prefetch(static_cast<const char*>(w.biases) + from + b, _MM_HINT_T0);
            }
        }
        __m512 acc[columns];
        const std::uint8_t* rows[columns];
        for (int c = 0; c < columns; ++c) {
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
                for (int c = 0; c < columns; ++c) {
                    const std::uint8_t* at = rows[c] + g * bytesPerGroup;
                    _mm_prefetch(reinterpret_cast<const char*>(at + ahead), _MM_HINT_T0);
                    const __m512i packed = _mm512_loadu_si512(at);
                    const __m512i lo = _mm512_and_si512(packed, nibble);
                    const __m512i hi = highNibbles<bitMatrix>(packed, nibble);
                    const __m512i q = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, even), hi, odd);
                    const __m512 f = _mm512_permutexvar_ps(index, _mm512_loadu_ps(factors + c * padded + (g & ~15)));
                    acc[c] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), f, acc[c]);
                }
            }
        }
        for (; g < groups; ++g) {
            const __m512i xg = _mm512_loadu_si512(xq + g * quantGroup);
            for (int c = 0; c < columns; ++c) {
                const std::uint8_t* at = rows[c] + g * bytesPerGroup;
                _mm_prefetch(reinterpret_cast<const char*>(at + ahead), _MM_HINT_T0);
                const __m512i q = _mm512_dpbusd_epi32(_mm512_setzero_si512(), groupBytes<bits>(at), xg);
                acc[c] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(q), _mm512_set1_ps(factors[c * padded + g]), acc[c]);
            }
        }
        for (int c = 0; c < columns; ++c) {
            out[n + c] = _mm512_reduce_add_ps(acc[c]);
        }
    }
    return n;
}

const bool hasBitMatrix = __builtin_cpu_supports("gfni");
std::atomic<bool> bitMatrixAllowed { true };

template <int bits, ScaleType T>
void dotRows(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    switch (rows) {
    case 1: {
        const int done = bitMatrixAllowed.load(std::memory_order_relaxed) && hasBitMatrix
                             ? dotDecode<bits, T, true>(x, row0, w, out)
                             : dotDecode<bits, T, false>(x, row0, w, out);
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

//! Product columns (weight rows) the matrix kernel holds in registers: two vectors of 16.
constexpr int passVectors = 2;
constexpr int passColumns = 16 * passVectors;

//! Groups of k a pass of the matrix kernel runs before it moves to the next rows: the unpacked
//! weights of that span (32 columns · 16 groups · 64 bytes) stay in the first-level cache while
//! every row of the tile meets them. (8 and 32 measured no faster.)
constexpr int spanGroups = 16;

//! Up to 32 weight rows unpacked for the matrix kernel. For each group and each 4-byte step of
//! the activations' order, the step's 4 bytes of every column side by side, 16 columns to a
//! vector: one broadcast of 4 activation bytes meets 16 columns in one vpdpbusd, whose int32
//! lanes then hold whole group sums, column by column. Scales and biases as floats, [group][32].
//! Columns past the run are zeros.
struct UnpackedColumns {
    std::vector<std::uint32_t> words; //!< [groups][16 steps][32 columns]
    std::vector<float> scales;        //!< [groups][32 columns]
    std::vector<float> biases;        //!< [groups][32 columns]
};

//! t[j] = lane j of every r[i] (lane i of t[j]): a 16 × 16 transpose of 32-bit words.
void transpose16(const __m512i r[16], __m512i t[16])
{
    __m512i a[16], b[16];
    for (int i = 0; i < 16; i += 2) {
        a[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        a[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    // b[4q + i], lane L of 128 bits: word i + 4L of rows 4q … 4q+3.
    for (int q = 0; q < 16; q += 4) {
        b[q] = _mm512_unpacklo_epi64(a[q], a[q + 2]);
        b[q + 1] = _mm512_unpackhi_epi64(a[q], a[q + 2]);
        b[q + 2] = _mm512_unpacklo_epi64(a[q + 1], a[q + 3]);
        b[q + 3] = _mm512_unpackhi_epi64(a[q + 1], a[q + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        const __m512i c0 = _mm512_shuffle_i32x4(b[i], b[4 + i], 0x88);
        const __m512i c1 = _mm512_shuffle_i32x4(b[i], b[4 + i], 0xDD);
        const __m512i c2 = _mm512_shuffle_i32x4(b[8 + i], b[12 + i], 0x88);
        const __m512i c3 = _mm512_shuffle_i32x4(b[8 + i], b[12 + i], 0xDD);
        t[i] = _mm512_shuffle_i32x4(c0, c2, 0x88);
        t[i + 8] = _mm512_shuffle_i32x4(c0, c2, 0xDD);
        t[i + 4] = _mm512_shuffle_i32x4(c1, c3, 0x88);
        t[i + 12] = _mm512_shuffle_i32x4(c1, c3, 0xDD);
    }
}

//! Words of a weight row a pass of the unpacking reads: two 4-bit groups or one 8-bit group.
template <int bits>
constexpr int groupsPerLoad = bits == 4 ? 2 : 1;

//! How far ahead of its loads the unpacking asks for each row's bytes: the weights of a
//! prefill come from memory, 16 rows at once, more streams than the hardware follows.
constexpr int unpackPrefetchBytes = 512;

template <int bits, ScaleType T>
void unpackColumns(const QuantizedWeightRows& w, int n0, int count, int groups, UnpackedColumns& u)
{
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    u.words.resize(std::size_t(groups) * 16 * passColumns);
    u.scales.assign(std::size_t(groups) * passColumns, 0.0f);
    u.biases.assign(u.scales.size(), 0.0f);
    const __m512i nibble = _mm512_set1_epi32(0x0F0F0F0F);
    for (int v = 0; v < passVectors; ++v) {
        const int columns = std::clamp(count - 16 * v, 0, 16);
        const std::uint8_t* base = w.bytes + std::int64_t(n0 + 16 * v) * w.rowBytes;
        for (int g = 0; g < groups; g += groupsPerLoad<bits>) {
            // The words of these groups, one row of the product's weights (a column) to a vector;
            // an odd last 4-bit group reads half a vector.
            const __mmask16 half = bits == 4 && g + 1 == groups ? __mmask16(0x00FF) : __mmask16(0xFFFF);
            __m512i r[16], t[16];
            for (int c = 0; c < columns; ++c) {
                _mm_prefetch(reinterpret_cast<const char*>(base + std::int64_t(c) * w.rowBytes + g * bytesPerGroup +
                                                           unpackPrefetchBytes),
                             _MM_HINT_T0);
            }
            for (int c = 0; c < 16; ++c) {
                const std::uint8_t* at = base + std::int64_t(c) * w.rowBytes + g * bytesPerGroup;
                r[c] = c < columns ? _mm512_maskz_loadu_epi32(half, at) : _mm512_setzero_si512();
            }
            transpose16(r, t);
            std::uint32_t* at = u.words.data() + std::size_t(g) * 16 * passColumns + 16 * v;
            if constexpr (bits == 4) {
                // Byte j holds elements 2j (low nibble) and 2j+1 (high): the activations' even
                // half, then their odd half; words 8 … 15 are the next group's.
                for (int h = 0; h < 2 && g + h < groups; ++h) {
                    std::uint32_t* group = at + std::size_t(h) * 16 * passColumns;
                    for (int s = 0; s < 8; ++s) {
                        _mm512_storeu_si512(group + s * passColumns, _mm512_and_si512(t[8 * h + s], nibble));
                        _mm512_storeu_si512(group + (s + 8) * passColumns,
                                            _mm512_and_si512(_mm512_srli_epi32(t[8 * h + s], 4), nibble));
                    }
                }
            } else {
                for (int s = 0; s < 16; ++s) {
                    _mm512_storeu_si512(at + s * passColumns, t[s]);
                }
            }
        }
        for (int c = 0; c < columns; ++c) {
            const std::int64_t first = std::int64_t(n0 + 16 * v + c) * groups;
            for (int g = 0; g < groups; ++g) {
                u.scales[std::size_t(g) * passColumns + 16 * v + c] = scaleAt<T>(w.scales, first + g);
                u.biases[std::size_t(g) * passColumns + 16 * v + c] = scaleAt<T>(w.biases, first + g);
            }
        }
    }
}

//! `rows` activation rows against the 32 unpacked columns over groups g0 … g1-1, adding to
//! out (which holds the earlier groups' sums, or is started here when g0 is 0). Per group
//! and row: 16 steps of vpdpbusd into int32 group sums of 16 columns each, then one
//! conversion and two multiply-adds apply the weights' scale times the row's and the bias
//! times the row's group sum. The order of every float sum is fixed by the shapes alone.
template <int rows>
void tilePass(const QuantizedActivations& x, int row0, const UnpackedColumns& u, int g0, int g1, float* out, int ldo,
              int count)
{
    const int groups = x.k / quantGroup;
    __m512 acc[rows][passVectors];
    __mmask16 masks[passVectors];
    for (int v = 0; v < passVectors; ++v) {
        const int columns = std::clamp(count - 16 * v, 0, 16);
        masks[v] = __mmask16((1u << columns) - 1);
    }
    for (int r = 0; r < rows; ++r) {
        for (int v = 0; v < passVectors; ++v) {
            const float* at = out + std::int64_t(r) * ldo + 16 * v;
            acc[r][v] = g0 == 0 ? _mm512_setzero_ps() : _mm512_maskz_loadu_ps(masks[v], at);
        }
    }
    for (int g = g0; g < g1; ++g) {
        __m512i sums[rows][passVectors];
        for (int r = 0; r < rows; ++r) {
            for (int v = 0; v < passVectors; ++v) {
                sums[r][v] = _mm512_setzero_si512();
            }
        }
        const std::uint32_t* words = u.words.data() + std::size_t(g) * 16 * passColumns;
        // Unrolled whole: a rolled loop leaves a register copy beside every vpdpbusd (20% slower).
#pragma GCC unroll 16
        for (int s = 0; s < 16; ++s) {
            __m512i wv[passVectors];
            for (int v = 0; v < passVectors; ++v) {
                wv[v] = _mm512_loadu_si512(words + s * passColumns + 16 * v);
            }
            for (int r = 0; r < rows; ++r) {
                std::int32_t four;
                std::memcpy(&four, x.q + std::int64_t(row0 + r) * x.k + g * quantGroup + 4 * s, 4);
                const __m512i xb = _mm512_set1_epi32(four);
                for (int v = 0; v < passVectors; ++v) {
                    sums[r][v] = _mm512_dpbusd_epi32(sums[r][v], wv[v], xb);
                }
            }
        }
        __m512 scales[passVectors], biases[passVectors];
        for (int v = 0; v < passVectors; ++v) {
            scales[v] = _mm512_loadu_ps(u.scales.data() + std::size_t(g) * passColumns + 16 * v);
            biases[v] = _mm512_loadu_ps(u.biases.data() + std::size_t(g) * passColumns + 16 * v);
        }
        for (int r = 0; r < rows; ++r) {
            const std::int64_t xr = std::int64_t(row0 + r) * groups + g;
            const __m512 xScale = _mm512_set1_ps(x.scale[xr]);
            const __m512 xSum = _mm512_set1_ps(x.sum[xr]);
            for (int v = 0; v < passVectors; ++v) {
                const __m512 factor = _mm512_mul_ps(scales[v], xScale);
                acc[r][v] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[r][v]), factor, acc[r][v]);
                acc[r][v] = _mm512_fmadd_ps(biases[v], xSum, acc[r][v]);
            }
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int v = 0; v < passVectors; ++v) {
            _mm512_mask_storeu_ps(out + std::int64_t(r) * ldo + 16 * v, masks[v], acc[r][v]);
        }
    }
}

//! Activation rows a pass of the matrix kernel takes at once: 6 rows × 2 vectors of int32 sums
//! and as many float sums fill 24 of the 32 registers (4 and 5 measured slower).
constexpr int passRows = 6;

void tilePassRows(const QuantizedActivations& x, int row0, int rows, const UnpackedColumns& u, int g0, int g1,
                  float* out, int ldo, int count)
{
    switch (rows) {
    case 1:
        return tilePass<1>(x, row0, u, g0, g1, out, ldo, count);
    case 2:
        return tilePass<2>(x, row0, u, g0, g1, out, ldo, count);
    case 3:
        return tilePass<3>(x, row0, u, g0, g1, out, ldo, count);
    case 4:
        return tilePass<std::min(4, passRows)>(x, row0, u, g0, g1, out, ldo, count);
    case 5:
        return tilePass<std::min(5, passRows)>(x, row0, u, g0, g1, out, ldo, count);
    default:
        return tilePass<passRows>(x, row0, u, g0, g1, out, ldo, count);
    }
}

template <int bits, ScaleType T>
void tile(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    const int groups = x.k / quantGroup;
    thread_local UnpackedColumns unpacked;
    for (int n0 = 0; n0 < w.count; n0 += passColumns) {
        const int count = std::min(passColumns, w.count - n0);
        unpackColumns<bits, T>(w, n0, count, groups, unpacked);
        for (int g0 = 0; g0 < groups; g0 += spanGroups) {
            const int g1 = std::min(groups, g0 + spanGroups);
            for (int r = 0; r < rows; r += passRows) {
                tilePassRows(x, row0 + r, std::min(passRows, rows - r), unpacked, g0, g1,
                             out + std::int64_t(r) * ldo + n0, ldo, count);
            }
        }
    }
}

} // namespace

void allowBitMatrixNibbles(bool allowed) { bitMatrixAllowed.store(allowed, std::memory_order_relaxed); }

void quantizedDotAvx512(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { dotRows<bits, T>(x, row0, rows, w, out, ldo); });
}

void quantizeActivationRowAvx512(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum)
{
    const int groups = k / quantGroup;
    // Each group's sum in the order of the plain loop (element 0 first), sixteen groups side
    // by side, one lane each: the same float as the scalar code's, bit for bit.
    const __m512i starts = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                              _mm512_set1_epi32(quantGroup));
    for (int g0 = 0; g0 < groups; g0 += 16) {
        const int count = std::min(16, groups - g0);
        const __mmask16 mask = __mmask16((1u << count) - 1);
        const float* base = x + std::int64_t(g0) * quantGroup;
        __m512 total = _mm512_setzero_ps();
        for (int j = 0; j < quantGroup; ++j) {
            total = _mm512_add_ps(total, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), mask, starts, base + j, 4));
        }
        _mm512_mask_storeu_ps(sum + g0, mask, total);
    }
    // 4-bit weights take the even elements first, then the odd ones.
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    for (int g = 0; g < groups; ++g) {
        const float* xg = x + std::int64_t(g) * quantGroup;
        __m512 v[4];
        // The largest magnitude; a NaN never wins (max takes its second operand then), as
        // with std::max in the plain loop.
        __m512 largest = _mm512_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm512_loadu_ps(xg + 16 * i);
            largest = _mm512_max_ps(_mm512_abs_ps(v[i]), largest);
        }
        const float d = _mm512_reduce_max_ps(largest) / 127.0f;
        const __m512 inverse = _mm512_set1_ps(d > 0.0f ? 1.0f / d : 0.0f);
        // Rounded to nearest even, as lrint; the low byte kept, as the cast to int8 keeps it.
        __m512i n[4];
        for (int i = 0; i < 4; ++i) {
            n[i] = _mm512_cvtps_epi32(_mm512_mul_ps(v[i], inverse));
        }
        if (bits == 4) {
            const __m512i ordered[4] = { _mm512_permutex2var_epi32(n[0], evens, n[1]),
                                         _mm512_permutex2var_epi32(n[2], evens, n[3]),
                                         _mm512_permutex2var_epi32(n[0], odds, n[1]),
                                         _mm512_permutex2var_epi32(n[2], odds, n[3]) };
            for (int i = 0; i < 4; ++i) {
                n[i] = ordered[i];
            }
        }
        std::int8_t* qg = q + std::int64_t(g) * quantGroup;
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(qg + 16 * i), _mm512_cvtepi32_epi8(n[i]));
        }
        scale[g] = d;
    }
}

void quantizedTileAvx512(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                         int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { tile<bits, T>(x, row0, rows, w, out, ldo); });
}

} // namespace corvane::kernels

#pragma GCC pop_options
