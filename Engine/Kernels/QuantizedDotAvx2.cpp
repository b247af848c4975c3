// Compiled for AVX2 and FMA through the pragma below; called only when the processor has them.
#include "Engine/Kernels/QuantizedBlocks.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

//! Weight rows a decode pass reads at once: independent streams in flight keep a decode
//! product at the memory's pace rather than one load's latency.
constexpr int decodeColumns = 4;

//! Passes of a decode product between asking for a pass's scales and biases and reading them.
constexpr int scalesPassesAhead = 2;

const bool hasHalfConversion = __builtin_cpu_supports("f16c");

//! Eight half-precision floats as floats (the processor's conversion; called only where it has it).
__attribute__((target("avx2,fma,f16c"), noinline)) __m256 halfFloats(__m128i h) { return _mm256_cvtph_ps(h); }

//! Scales or biases as floats, eight from element `i`, zeros past the first `count` of them.
template <ScaleType T>
__m256 loadScales(const void* p, std::int64_t i, int count)
{
    if constexpr (T == ScaleType::f32) {
        if (count >= 8) {
            return _mm256_loadu_ps(static_cast<const float*>(p) + i);
        }
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        return _mm256_maskload_ps(static_cast<const float*>(p) + i, mask);
    } else {
        const auto* h = static_cast<const std::uint16_t*>(p) + i;
        __m128i v;
        if (count >= 8) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
        } else {
            // Whole pairs in one masked load, an odd last element put in its lane beside them
            // (no bytes read past the last: a copy through memory would stall the load on it).
            const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
            v = _mm_maskload_epi32(reinterpret_cast<const int*>(h), _mm_cmpgt_epi32(_mm_set1_epi32(count / 2), lane));
            if (count % 2 != 0) {
                const __m128i last =
                    _mm_cmpeq_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(short(count - 1)));
                v = _mm_blendv_epi8(v, _mm_set1_epi16(short(h[count - 1])), last);
            }
        }
        if constexpr (T == ScaleType::bf16) {
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(v), 16));
        } else {
            return halfFloats(v);
        }
    }
}

//! For one weight row: factor[g] = scale[g] · x's scale[g] for every group (zeros up to a
//! multiple of 8), and the row's affine offset Σ bias[g] · x's sum[g] in eight partial sums,
//! from which the caller starts its accumulator (one reduction serves both).
template <ScaleType T>
__m256 rowFactors(const QuantizedWeightRows& w, std::int64_t first, int groups, const float* xScale,
                  const float* xSum, float* factor)
{
    __m256 offset = _mm256_setzero_ps();
    int g = 0;
    for (; g + 8 <= groups; g += 8) {
        const __m256 d = _mm256_loadu_ps(xScale + g);
        const __m256 sum = _mm256_loadu_ps(xSum + g);
        _mm256_storeu_ps(factor + g, _mm256_mul_ps(loadScales<T>(w.scales, first + g, 8), d));
        offset = _mm256_fmadd_ps(loadScales<T>(w.biases, first + g, 8), sum, offset);
    }
    if (g < groups) {
        // Masked loads only for the last part vector: they take several times a plain load's time.
        const int count = groups - g;
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 d = _mm256_maskload_ps(xScale + g, mask);
        const __m256 sum = _mm256_maskload_ps(xSum + g, mask);
        _mm256_storeu_ps(factor + g, _mm256_mul_ps(loadScales<T>(w.scales, first + g, count), d));
        offset = _mm256_fmadd_ps(loadScales<T>(w.biases, first + g, count), sum, offset);
    }
    return offset;
}

//! The eight int32 sums of one 4-bit group (32 bytes at `w`) against the activations' even and
//! odd halves: each maddubs pair fits int16 (2 · 15 · 127), and so do two of them added.
inline __m256i decodeGroup4(const std::uint8_t* w, __m256i even, __m256i odd, __m256i nibble, __m256i ones)
{
    const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i lo = _mm256_and_si256(packed, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), nibble);
    return _mm256_madd_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(lo, even), _mm256_maddubs_epi16(hi, odd)), ones);
}

//! The eight int32 sums of one 8-bit group (64 bytes at `w`) against activations x0, x1,
//! plus `shift` (128 · the activations' sums in the same lanes). Each byte is taken as w - 128
//! (its top bit flipped): |w - 128| ≤ 128 meets x with the sign of w - 128 in maddubs, whose
//! pair sums then fit int16 (2 · 128 · 127) exactly, and 128 · Σx restores the unsigned
//! product. (The activations never hold -128: they are rounded to ±127 at most.)
inline __m256i decodeGroup8(const std::uint8_t* w, __m256i x0, __m256i x1, __m256i shift, __m256i top, __m256i ones)
{
    const __m256i w0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), top);
    const __m256i w1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32)), top);
    const __m256i p0 = _mm256_maddubs_epi16(_mm256_abs_epi8(w0), _mm256_sign_epi8(x0, w0));
    const __m256i p1 = _mm256_maddubs_epi16(_mm256_abs_epi8(w1), _mm256_sign_epi8(x1, w1));
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p0, ones), _mm256_madd_epi16(p1, ones)), shift);
}

//! One activation row against `columns` weight rows side by side, for the rows n … n+columns-1.
//! Each row's float depends only on its own bytes, scales and the activations, never on which
//! pass or how many rows in flight read it. Each load asks for the line the next pass reads
//! at the same place (the rows of a pass lie side by side, so that is the next stretch of the
//! matrix), and each pass for the scales and biases of the pass two ahead.
template <int bits, ScaleType T, int columns>
void decodePass(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, int n, float* factors,
                int padded, const std::int32_t* shifts, float* out)
{
    const int groups = x.k / quantGroup;
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    const std::int8_t* xq = x.q + std::int64_t(row0) * x.k;
    const float* xScale = x.scale + std::int64_t(row0) * groups;
    const float* xSum = x.sum + std::int64_t(row0) * groups;
    const std::int64_t ahead = std::int64_t(columns) * w.rowBytes;
    const std::int64_t scaleRowBytes = std::int64_t(groups) * (T == ScaleType::f32 ? 4 : 2);
    if (n + (scalesPassesAhead + 1) * columns <= w.count) {
        const std::int64_t from = (std::int64_t(n) + scalesPassesAhead * columns) * scaleRowBytes;
        for (std::int64_t b = 0; b < columns * scaleRowBytes; b += 64) {
            _mm_prefetch(static_cast<const char*>(w.scales) + from + b, _MM_HINT_T0);
            _mm_prefetch(static_cast<const char*>(w.biases) + from + b, _MM_HINT_T0);
        }
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i top = _mm256_set1_epi8(char(0x80));
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[columns];
    const std::uint8_t* rows[columns];
    for (int c = 0; c < columns; ++c) {
        rows[c] = w.bytes + std::int64_t(n + c) * w.rowBytes;
        acc[c] = rowFactors<T>(w, std::int64_t(n + c) * groups, groups, xScale, xSum, factors + c * padded);
    }
    int g = 0;
    if constexpr (bits == 4) {
        // Two groups (one line of 64 bytes) a step, one request for the next pass's line.
        for (; g + 2 <= groups; g += 2) {
            const std::int8_t* xg = xq + g * quantGroup;
            const __m256i even0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg));
            const __m256i odd0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg + 32));
            const __m256i even1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg + 64));
            const __m256i odd1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg + 96));
            for (int c = 0; c < columns; ++c) {
                const std::uint8_t* at = rows[c] + g * bytesPerGroup;
                _mm_prefetch(reinterpret_cast<const char*>(at + ahead), _MM_HINT_T0);
                const __m256i q0 = decodeGroup4(at, even0, odd0, nibble, ones);
                const __m256i q1 = decodeGroup4(at + bytesPerGroup, even1, odd1, nibble, ones);
                const float* f = factors + c * padded + g;
                acc[c] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q0), _mm256_broadcast_ss(f), acc[c]);
                acc[c] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q1), _mm256_broadcast_ss(f + 1), acc[c]);
            }
        }
        if (g < groups) {
            const std::int8_t* xg = xq + g * quantGroup;
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg + 32));
            for (int c = 0; c < columns; ++c) {
                const __m256i q = decodeGroup4(rows[c] + g * bytesPerGroup, even, odd, nibble, ones);
                acc[c] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q), _mm256_broadcast_ss(factors + c * padded + g), acc[c]);
            }
        }
    } else {
        for (; g < groups; ++g) {
            const std::int8_t* xg = xq + g * quantGroup;
            const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg));
            const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg + 32));
            for (int c = 0; c < columns; ++c) {
                const std::uint8_t* at = rows[c] + g * bytesPerGroup;
                _mm_prefetch(reinterpret_cast<const char*>(at + ahead), _MM_HINT_T0);
                const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + 8 * g));
                const __m256i q = decodeGroup8(at, x0, x1, shift, top, ones);
                acc[c] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q), _mm256_broadcast_ss(factors + c * padded + g), acc[c]);
            }
        }
    }
    for (int c = 0; c < columns; ++c) {
        out[n + c] = horizontalSum(acc[c]);
    }
}

//! The last rows of a run, fewer than a pass takes (`columns` at most), in one pass of their own.
template <int bits, ScaleType T, int columns>
void decodeTail(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, int n, float* factors,
                int padded, const std::int32_t* shifts, float* out)
{
    if constexpr (columns > 0) {
        if (w.count - n == columns) {
            return decodePass<bits, T, columns>(x, row0, w, n, factors, padded, shifts, out);
        }
        decodeTail<bits, T, columns - 1>(x, row0, w, n, factors, padded, shifts, out);
    }
}

//! For an 8-bit decode: 128 · the sums of each group's activations, in the eight lanes its
//! products land in (see decodeGroup8), for all `groups` groups of the row at `xq`.
void activationShifts(const std::int8_t* xq, int groups, std::int32_t* shifts)
{
    const __m256i top = _mm256_set1_epi8(char(0x80));
    const __m256i ones = _mm256_set1_epi16(1);
    for (int g = 0; g < groups; ++g) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + g * quantGroup));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + g * quantGroup + 32));
        const __m256i s0 = _mm256_madd_epi16(_mm256_maddubs_epi16(top, x0), ones);
        const __m256i s1 = _mm256_madd_epi16(_mm256_maddubs_epi16(top, x1), ones);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(shifts + 8 * g), _mm256_add_epi32(s0, s1));
    }
}

//! Asks for the scales and biases of the passes before the first that asks for them ahead.
template <ScaleType T>
void askForFirstScales(const QuantizedWeightRows& w, int groups)
{
    const std::int64_t scaleRowBytes = std::int64_t(groups) * (T == ScaleType::f32 ? 4 : 2);
    const std::int64_t bytes = std::min(w.count, scalesPassesAhead * decodeColumns) * scaleRowBytes;
    for (std::int64_t b = 0; b < bytes; b += 64) {
        _mm_prefetch(static_cast<const char*>(w.scales) + b, _MM_HINT_T0);
        _mm_prefetch(static_cast<const char*>(w.biases) + b, _MM_HINT_T0);
    }
}

//! One activation row (a decode step) against every weight row, `decodeColumns` rows at a time.
template <int bits, ScaleType T>
void dotDecode(const QuantizedActivations& x, int row0, const QuantizedWeightRows& w, float* out)
{
    const int groups = x.k / quantGroup;
    const int padded = (groups + 7) / 8 * 8;
    thread_local std::vector<float> factorScratch;
    factorScratch.resize(std::size_t(decodeColumns) * std::size_t(padded));
    thread_local std::vector<std::int32_t> shiftScratch;
    if constexpr (bits == 8) {
        shiftScratch.resize(std::size_t(groups) * 8);
        activationShifts(x.q + std::int64_t(row0) * x.k, groups, shiftScratch.data());
    }
    askForFirstScales<T>(w, groups);
    int n = 0;
    for (; n + decodeColumns <= w.count; n += decodeColumns) {
        decodePass<bits, T, decodeColumns>(x, row0, w, n, factorScratch.data(), padded, shiftScratch.data(), out);
    }
    decodeTail<bits, T, decodeColumns - 1>(x, row0, w, n, factorScratch.data(), padded, shiftScratch.data(), out);
}

template <int bits, ScaleType T>
void dotRows(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    switch (rows) {
    case 1:
        if (T == ScaleType::f16 && !hasHalfConversion) {
            return dot<bits, 1, T>(x, row0, w, out, ldo);
        }
        return dotDecode<bits, T>(x, row0, w, out);
    case 2:
        return dot<bits, 2, T>(x, row0, w, out, ldo);
    case 3:
        return dot<bits, 3, T>(x, row0, w, out, ldo);
    default:
        return dot<bits, 4, T>(x, row0, w, out, ldo);
    }
}

//! Product columns (weight rows) a pass of the matrix kernel takes: one vector of 8.
constexpr int passColumns = 8;

//! Activation rows a pass takes at once: 6 rows' int16 and int32 sums of 8 columns, with the
//! weights and a broadcast, fill 14 of the 16 registers.
constexpr int passRows = 6;

//! Groups of k a pass runs before moving to the next rows (their unpacked weights stay in the
//! first-level cache).
constexpr int spanGroups = 16;

//! Steps of 4 activation bytes per group: 16, and for 8-bit weights 16 more, since a byte
//! meets the activations as two nibbles (low, then high times 16) so that every pair sum of
//! vpmaddubsw fits int16 (2 · 15 · 127), eight steps of them too.
template <int bits>
constexpr int unpackedSteps = bits == 4 ? 16 : 32;

//! Up to 8 weight rows unpacked for the matrix kernel: for each group and step, the step's 4
//! bytes (nibbles 0-15) of every column side by side; scales and biases as floats, [group][8].
struct UnpackedColumns {
    std::vector<std::uint32_t> words; //!< [groups][steps][8 columns]
    std::vector<float> scales;        //!< [groups][8 columns]
    std::vector<float> biases;        //!< [groups][8 columns]
};

//! t[j] = lane j of every r[i]: an 8 × 8 transpose of 32-bit words.
void transpose8(const __m256i r[8], __m256i t[8])
{
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    // b[4q + i], lane L of 128 bits: word i + 4L of rows 4q … 4q+3.
    for (int q = 0; q < 8; q += 4) {
        b[q] = _mm256_unpacklo_epi64(a[q], a[q + 2]);
        b[q + 1] = _mm256_unpackhi_epi64(a[q], a[q + 2]);
        b[q + 2] = _mm256_unpacklo_epi64(a[q + 1], a[q + 3]);
        b[q + 3] = _mm256_unpackhi_epi64(a[q + 1], a[q + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm256_permute2x128_si256(b[i], b[4 + i], 0x20);
        t[i + 4] = _mm256_permute2x128_si256(b[i], b[4 + i], 0x31);
    }
}

template <int bits, ScaleType T>
void unpackColumns(const QuantizedWeightRows& w, int n0, int count, int groups, UnpackedColumns& u)
{
    constexpr int bytesPerGroup = quantGroup * bits / 8;
    constexpr int steps = unpackedSteps<bits>;
    u.words.resize(std::size_t(groups) * steps * passColumns);
    u.scales.assign(std::size_t(groups) * passColumns, 0.0f);
    u.biases.assign(u.scales.size(), 0.0f);
    const __m256i nibble = _mm256_set1_epi32(0x0F0F0F0F);
    const std::uint8_t* base = w.bytes + std::int64_t(n0) * w.rowBytes;
    for (int g = 0; g < groups; ++g) {
        std::uint32_t* at = u.words.data() + std::size_t(g) * steps * passColumns;
        // 32 bytes of each column at a time: a whole 4-bit group, half an 8-bit one.
        for (int part = 0; part < bytesPerGroup / 32; ++part) {
            __m256i r[8], t[8];
            for (int c = 0; c < 8; ++c) {
                r[c] = c < count ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                       base + std::int64_t(c) * w.rowBytes + g * bytesPerGroup + 32 * part))
                                 : _mm256_setzero_si256();
            }
            transpose8(r, t);
            for (int s = 0; s < 8; ++s) {
                const __m256i lo = _mm256_and_si256(t[s], nibble);
                const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(t[s], 4), nibble);
                if constexpr (bits == 4) {
                    // Low nibbles are the activations' even half, high nibbles their odd half.
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + s * passColumns), lo);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + (s + 8) * passColumns), hi);
                } else {
                    const int step = 8 * part + s;
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + step * passColumns), lo);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + (step + 16) * passColumns), hi);
                }
            }
        }
    }
    for (int c = 0; c < count; ++c) {
        const std::int64_t first = std::int64_t(n0 + c) * groups;
        for (int g = 0; g < groups; ++g) {
            u.scales[std::size_t(g) * passColumns + c] = scaleAt<T>(w.scales, first + g);
            u.biases[std::size_t(g) * passColumns + c] = scaleAt<T>(w.biases, first + g);
        }
    }
}

//! `rows` activation rows against the 8 unpacked columns over groups g0 … g1-1, adding to
//! out (started here when g0 is 0). Eight steps of vpmaddubsw add up in int16, then widen
//! into the group's int32 sums; each group then adds its scaled sum and bias term.
template <int bits, int rows>
void tilePass(const QuantizedActivations& x, int row0, const UnpackedColumns& u, int g0, int g1, float* out, int ldo,
              int count)
{
    constexpr int steps = unpackedSteps<bits>;
    const int groups = x.k / quantGroup;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int g = g0; g < g1; ++g) {
        __m256i sums[rows];
        for (int r = 0; r < rows; ++r) {
            sums[r] = _mm256_setzero_si256();
        }
        const std::uint32_t* words = u.words.data() + std::size_t(g) * steps * passColumns;
        for (int eight = 0; eight < steps; eight += 8) {
            __m256i pairs[rows];
            for (int r = 0; r < rows; ++r) {
                pairs[r] = _mm256_setzero_si256();
            }
            for (int s = eight; s < eight + 8; ++s) {
                const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + s * passColumns));
                for (int r = 0; r < rows; ++r) {
                    std::int32_t four;
                    std::memcpy(&four, x.q + std::int64_t(row0 + r) * x.k + g * quantGroup + 4 * (s % 16), 4);
                    pairs[r] = _mm256_add_epi16(pairs[r], _mm256_maddubs_epi16(wv, _mm256_set1_epi32(four)));
                }
            }
            for (int r = 0; r < rows; ++r) {
                __m256i wide = _mm256_madd_epi16(pairs[r], ones);
                if (bits == 8 && eight >= 16) {
                    wide = _mm256_slli_epi32(wide, 4);
                }
                sums[r] = _mm256_add_epi32(sums[r], wide);
            }
        }
        const __m256 scales = _mm256_loadu_ps(u.scales.data() + std::size_t(g) * passColumns);
        const __m256 biases = _mm256_loadu_ps(u.biases.data() + std::size_t(g) * passColumns);
        for (int r = 0; r < rows; ++r) {
            const std::int64_t xr = std::int64_t(row0 + r) * groups + g;
            float* o = out + std::int64_t(r) * ldo;
            __m256 acc = g == 0 ? _mm256_setzero_ps() : _mm256_maskload_ps(o, mask);
            acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums[r]), _mm256_mul_ps(scales, _mm256_set1_ps(x.scale[xr])), acc);
            acc = _mm256_fmadd_ps(biases, _mm256_set1_ps(x.sum[xr]), acc);
            _mm256_maskstore_ps(o, mask, acc);
        }
    }
}

template <int bits>
void tilePassRows(const QuantizedActivations& x, int row0, int rows, const UnpackedColumns& u, int g0, int g1,
                  float* out, int ldo, int count)
{
    switch (rows) {
    case 1:
        return tilePass<bits, 1>(x, row0, u, g0, g1, out, ldo, count);
    case 2:
        return tilePass<bits, 2>(x, row0, u, g0, g1, out, ldo, count);
    case 3:
        return tilePass<bits, 3>(x, row0, u, g0, g1, out, ldo, count);
    case 4:
        return tilePass<bits, 4>(x, row0, u, g0, g1, out, ldo, count);
    case 5:
        return tilePass<bits, 5>(x, row0, u, g0, g1, out, ldo, count);
    default:
        return tilePass<bits, passRows>(x, row0, u, g0, g1, out, ldo, count);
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
                tilePassRows<bits>(x, row0 + r, std::min(passRows, rows - r), unpacked, g0, g1,
                                   out + std::int64_t(r) * ldo + n0, ldo, count);
            }
        }
    }
}

} // namespace

namespace {

//! The low byte of each of eight int32 lanes, in order (the cast to int8's result).
void storeLowBytes(__m256i v, std::int8_t* to)
{
    const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(bytes));
}

} // namespace

void quantizeActivationRowAvx2(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum)
{
    const int groups = k / quantGroup;
    // Each group's sum in the order of the plain loop, eight groups side by side (one lane each).
    const __m256i starts = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(quantGroup));
    for (int g0 = 0; g0 < groups; g0 += 8) {
        const int count = std::min(8, groups - g0);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const float* base = x + std::int64_t(g0) * quantGroup;
        __m256 total = _mm256_setzero_ps();
        for (int j = 0; j < quantGroup; ++j) {
            total = _mm256_add_ps(total, _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base + j, starts,
                                                                  _mm256_castsi256_ps(mask), 4));
        }
        _mm256_maskstore_ps(sum + g0, mask, total);
    }
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i pairOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int g = 0; g < groups; ++g) {
        const float* xg = x + std::int64_t(g) * quantGroup;
        __m256 v[8];
        // A NaN never wins the largest magnitude (max takes its second operand then).
        __m256 largest = _mm256_setzero_ps();
        for (int i = 0; i < 8; ++i) {
            v[i] = _mm256_loadu_ps(xg + 8 * i);
            largest = _mm256_max_ps(_mm256_and_ps(v[i], magnitude), largest);
        }
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_movehdup_ps(m));
        const float d = _mm_cvtss_f32(m) / 127.0f;
        const __m256 inverse = _mm256_set1_ps(d > 0.0f ? 1.0f / d : 0.0f);
        __m256i n[8];
        for (int i = 0; i < 8; ++i) {
            n[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], inverse));
        }
        std::int8_t* qg = q + std::int64_t(g) * quantGroup;
        if (bits == 4) {
            // Elements 16i … 16i+15: their even ones go to 8i …, their odd ones to 32 + 8i ….
            for (int i = 0; i < 4; ++i) {
                const __m256i a = _mm256_permutevar8x32_epi32(n[2 * i], pairOrder);
                const __m256i b = _mm256_permutevar8x32_epi32(n[2 * i + 1], pairOrder);
                storeLowBytes(_mm256_permute2x128_si256(a, b, 0x20), qg + 8 * i);
                storeLowBytes(_mm256_permute2x128_si256(a, b, 0x31), qg + quantGroup / 2 + 8 * i);
            }
        } else {
            for (int i = 0; i < 8; ++i) {
                storeLowBytes(n[i], qg + 8 * i);
            }
        }
        scale[g] = d;
    }
}

void quantizedDotAvx2(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                      int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { dotRows<bits, T>(x, row0, rows, w, out, ldo); });
}

void quantizedTileAvx2(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                       int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { tile<bits, T>(x, row0, rows, w, out, ldo); });
}

} // namespace corvane::kernels

#pragma GCC pop_options
