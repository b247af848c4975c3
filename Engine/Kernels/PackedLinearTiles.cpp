// The packed products' inner tiles, in AVX-512 (with AVX512-BF16 for the bfloat16 tile).
// Only called once packedLinearAvailable has checked the processor.
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl,avx512dq,avx512bf16")
// GCC 12 warns inside its own masked-load and reduction intrinsics (their unused
// pass-through operand).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "Engine/Kernels/PackedLinearTiles.h"

#include <immintrin.h>

#include <cmath>

namespace corvane::kernels {

namespace {

// Rows is a template parameter so that the row loops can unroll and the sums can stay in
// registers: 8 rows need 16 of the 32 vector registers, leaving room for two panel vectors and the
// broadcast input. y is touched only before and after the depth loop.
template <int Rows>
void tileFloat(const float* x, std::int64_t xStride, const float* panel, int depth, float* y, std::int64_t yStride,
               bool accumulate)
{
    // low[r] sums output columns 0 to 15 of row r, high[r] columns 16 to 31.
    __m512 low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        // Without accumulate y is not read, so it may hold anything, as a fresh output buffer
        // does.
        low[r] = accumulate ? _mm512_loadu_ps(y + r * yStride) : _mm512_setzero_ps();
        high[r] = accumulate ? _mm512_loadu_ps(y + r * yStride + 16) : _mm512_setzero_ps();
    }
    for (int k = 0; k < depth; ++k) {
        const __m512 w0 = _mm512_loadu_ps(panel + std::int64_t(k) * packedPanelColumns);
        const __m512 w1 = _mm512_loadu_ps(panel + std::int64_t(k) * packedPanelColumns + 16);
        for (int r = 0; r < Rows; ++r) {
            // One input value meets all 32 columns of its step. xStride is the full row length
            // while depth covers only the current slice, so the two differ when k is split.
            const __m512 v = _mm512_set1_ps(x[r * xStride + k]);
            low[r] = _mm512_fmadd_ps(v, w0, low[r]);
            high[r] = _mm512_fmadd_ps(v, w1, high[r]);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm512_storeu_ps(y + r * yStride, low[r]);
        _mm512_storeu_ps(y + r * yStride + 16, high[r]);
    }
}

// The same scheme as tileFloat, with each step consuming two values of k. A step is 64 values of
// 16 bits: the first 32 serve columns 0 to 15, the rest columns 16 to 31.
template <int Rows>
void tileBfloat16(const std::uint32_t* x, std::int64_t xStride, const std::uint16_t* panel, int pairs, float* y,
                  std::int64_t yStride, bool accumulate)
{
    __m512 low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = accumulate ? _mm512_loadu_ps(y + r * yStride) : _mm512_setzero_ps();
        high[r] = accumulate ? _mm512_loadu_ps(y + r * yStride + 16) : _mm512_setzero_ps();
    }
    for (int p = 0; p < pairs; ++p) {
        const auto w0 = (__m512bh)_mm512_loadu_si512(panel + std::int64_t(p) * 2 * packedPanelColumns);
        const auto w1 = (__m512bh)_mm512_loadu_si512(panel + std::int64_t(p) * 2 * packedPanelColumns + 32);
        for (int r = 0; r < Rows; ++r) {
            // Repeats the pair's 32 bits in every lane; the cast to int changes no bits.
            const auto v = (__m512bh)_mm512_set1_epi32(int(x[r * xStride + p]));
            // Each float lane gains the sum of two products: an input pair (1, 2) against weights
            // (3, 4) adds 1 · 3 + 2 · 4 = 11. Input and panel must therefore hold their pairs in
            // the same order.
            low[r] = _mm512_dpbf16_ps(low[r], v, w0);
            high[r] = _mm512_dpbf16_ps(high[r], v, w1);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm512_storeu_ps(y + r * yStride, low[r]);
        _mm512_storeu_ps(y + r * yStride + 16, high[r]);
    }
}

//! e^x to about one unit in the last place over the float range (a degree-6 polynomial on
//! x − n·ln 2, scaled by 2^n).
__m512 exponential(__m512 x)
{
    // The clamp keeps n between -126 and 127, so 2^n stays a normal float. Very negative inputs
    // give about 1.2e-38 rather than 0, and large ones stay finite, which the divisions by 1 +
    // e^-v rely on.
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.3f)), _mm512_set1_ps(88.3f));
    // n is the nearest whole number of doublings, which leaves a remainder of at most about 0.35
    // in size for the polynomial. For x = 1, n = 1 and r ≈ 0.307; e^r ≈ 1.359, doubled, gives
    // 2.718.
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted in two parts to keep the remainder accurate: 0.693359375 is slightly too
    // large, and the negative second constant makes up the difference.
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    // The last step adds 1 + r directly, so the two leading terms carry no coefficient error.
    p = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_scalef_ps(p, n);
}

} // namespace

// Turns the run-time row count into a template argument. rows must be 1 to 8: any other value
// falls to the default and touches eight rows of x and y.
void packedTileFloat(const float* x, std::int64_t xStride, int rows, const float* panel, int depth, float* y,
                     std::int64_t yStride, bool accumulate)
{
    switch (rows) {
    case 1: return tileFloat<1>(x, xStride, panel, depth, y, yStride, accumulate);
    case 2: return tileFloat<2>(x, xStride, panel, depth, y, yStride, accumulate);
    case 3: return tileFloat<3>(x, xStride, panel, depth, y, yStride, accumulate);
    case 4: return tileFloat<4>(x, xStride, panel, depth, y, yStride, accumulate);
    case 5: return tileFloat<5>(x, xStride, panel, depth, y, yStride, accumulate);
    case 6: return tileFloat<6>(x, xStride, panel, depth, y, yStride, accumulate);
    case 7: return tileFloat<7>(x, xStride, panel, depth, y, yStride, accumulate);
    default: return tileFloat<8>(x, xStride, panel, depth, y, yStride, accumulate);
    }
}

// The same dispatch and the same limit on rows; here xStride and pairs both count pairs, half the
// number of k values.
void packedTileBfloat16(const std::uint32_t* x, std::int64_t xStride, int rows, const std::uint16_t* panel,
                        int pairs, float* y, std::int64_t yStride, bool accumulate)
{
    switch (rows) {
    case 1: return tileBfloat16<1>(x, xStride, panel, pairs, y, yStride, accumulate);
    case 2: return tileBfloat16<2>(x, xStride, panel, pairs, y, yStride, accumulate);
    case 3: return tileBfloat16<3>(x, xStride, panel, pairs, y, yStride, accumulate);
    case 4: return tileBfloat16<4>(x, xStride, panel, pairs, y, yStride, accumulate);
    case 5: return tileBfloat16<5>(x, xStride, panel, pairs, y, yStride, accumulate);
    case 6: return tileBfloat16<6>(x, xStride, panel, pairs, y, yStride, accumulate);
    case 7: return tileBfloat16<7>(x, xStride, panel, pairs, y, yStride, accumulate);
    default: return tileBfloat16<8>(x, xStride, panel, pairs, y, yStride, accumulate);
    }
}

// The instruction also turns subnormal inputs into zero, whatever the thread's floating-point
// mode.
void roundToBfloat16(const float* x, int count, std::uint16_t* out)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256bh rounded = _mm512_cvtneps_pbh(_mm512_loadu_ps(x + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), (__m256i)rounded);
    }
    if (i < count) {
        // One bit per leftover value: a count of 35 takes two full vectors, then a mask of 0b111
        // for the last 3. Neither the load nor the store goes past count.
        const __mmask16 mask = __mmask16((1u << (count - i)) - 1);
        const __m256bh rounded = _mm512_cvtneps_pbh(_mm512_maskz_loadu_ps(mask, x + i));
        _mm256_mask_storeu_epi16(out + i, mask, (__m256i)rounded);
    }
}

void finishOutputs(float* y, int count, const float* bias, LinearActivation activation)
{
    for (int i = 0; i < count; i += 16) {
        // The shift is used only for fewer than 16 remaining values; with 32 or more left,
        // shifting a 32-bit one that far would be undefined.
        const __mmask16 mask = count - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (count - i)) - 1);
        __m512 v = _mm512_maskz_loadu_ps(mask, y + i);
        if (bias) {
            v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(mask, bias + i));
        }
        if (activation == LinearActivation::silu) {
            // SiLU, v · sigmoid(v), computed as v / (1 + e^-v): v = 1 gives 1 / 1.368 ≈ 0.731.
            const __m512 decay = exponential(_mm512_sub_ps(_mm512_setzero_ps(), v));
            v = _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), decay));
        }
        _mm512_mask_storeu_ps(y + i, mask, v);
    }
}

// Each block of a and b is loaded before its result is stored, so out may be the same array as
// either. A gate of 0 halves a, since 1 + e^0 = 2.
void gateValues(const float* a, const float* b, int count, float* out)
{
    for (int i = 0; i < count; i += 16) {
        const __mmask16 mask = count - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (count - i)) - 1);
        const __m512 gate = _mm512_maskz_loadu_ps(mask, b + i);
        const __m512 decay = exponential(_mm512_sub_ps(_mm512_setzero_ps(), gate));
        const __m512 v = _mm512_div_ps(_mm512_maskz_loadu_ps(mask, a + i), _mm512_add_ps(_mm512_set1_ps(1.0f), decay));
        _mm512_mask_storeu_ps(out + i, mask, v);
    }
}

// Finishes 16 channels at a time across all taps, so the running sum stays in one register and out
// is written once per channel. taps is laid out [kernel, width].
void depthwiseRow(const float* const* rows, const float* taps, int kernel, int width, const float* scale,
                  const float* shift, float* out)
{
    for (int c = 0; c < width; c += 16) {
        const __mmask16 mask = width - c >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (width - c)) - 1);
        __m512 sum = _mm512_setzero_ps();
        for (int j = 0; j < kernel; ++j) {
            // A null row stands for zeros and would add nothing, so it is skipped; if every row is
            // null the sum is 0 and the output is SiLU(shift).
            if (rows[j] != nullptr) {
                sum = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, rows[j] + c),
                                      _mm512_maskz_loadu_ps(mask, taps + std::int64_t(j) * width + c), sum);
            }
        }
        const __m512 v = _mm512_fmadd_ps(sum, _mm512_maskz_loadu_ps(mask, scale + c), _mm512_maskz_loadu_ps(mask, shift + c));
        const __m512 decay = exponential(_mm512_sub_ps(_mm512_setzero_ps(), v));
        _mm512_mask_storeu_ps(out + c, mask, _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), decay)));
    }
}

// Computes each output pixel in blocks of 16 channels, visiting the whole kernel window per block.
// Only its own output row is written, so different rows can be computed independently.
void channelConvolutionRow(const ChannelConvolution& s, const float* input, const float* weights, const float* bias,
                           int row, float* out)
{
    const int k = s.kernel, c = s.channels;
    for (int column = 0; column < s.outWidth; ++column) {
        float* pixel = out + std::int64_t(column) * c;
        for (int ch = 0; ch < c; ch += 16) {
            const __mmask16 mask = c - ch >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (c - ch)) - 1);
            __m512 sum = _mm512_maskz_loadu_ps(mask, bias + ch);
            for (int i = 0; i < k; ++i) {
                // Input coordinates may fall in the padding: with padding 1, row 0 and i = 0 give
                // y = -1. Skipping such positions equals reading zeros there.
                const int y = row * s.stride + i - s.padding;
                if (y < 0 || y >= s.height) {
                    continue;
                }
                for (int j = 0; j < k; ++j) {
                    const int x = column * s.stride + j - s.padding;
                    if (x < 0 || x >= s.width) {
                        continue;
                    }
                    const float* at = input + (std::int64_t(y) * s.width + x) * s.inputChannels;
                    // A single input channel is repeated for every filter; otherwise output
                    // channel ch reads input channel ch, so inputChannels must then equal
                    // channels.
                    const __m512 v = s.inputChannels == 1 ? _mm512_set1_ps(*at) : _mm512_maskz_loadu_ps(mask, at + ch);
                    sum = _mm512_fmadd_ps(v, _mm512_maskz_loadu_ps(mask, weights + (std::int64_t(i) * k + j) * c + ch),
                                          sum);
                }
            }
            if (s.relu) {
                sum = _mm512_max_ps(sum, _mm512_setzero_ps());
            }
            _mm512_mask_storeu_ps(pixel + ch, mask, sum);
        }
    }
}

// Three passes over the row: find the largest value, replace each value by its exponential while
// summing, then divide by the sum. For {2, 1} at scale 1 the exponentials are 1 and 0.368, the sum
// is 1.368 and the results are 0.731 and 0.269.
void softmaxRow(float* x, int count, float scale)
{
    auto maskAt = [count](int i) {
        return count - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (count - i)) - 1);
    };
    __m512 largest = _mm512_set1_ps(-3.0e38f);
    for (int i = 0; i < count; i += 16) {
        largest = _mm512_mask_max_ps(largest, maskAt(i), largest, _mm512_loadu_ps(x + i));
    }
    // Scaling the maximum gives the largest scaled value only if scale is not negative.
    // Subtracting it leaves exponents of about 0 or less, so the exponentials cannot overflow and
    // the sum is at least about 1.
    const __m512 top = _mm512_set1_ps(_mm512_reduce_max_ps(largest) * scale);
    const __m512 factor = _mm512_set1_ps(scale);
    __m512 total = _mm512_setzero_ps();
    for (int i = 0; i < count; i += 16) {
        const __mmask16 mask = maskAt(i);
        const __m512 e = exponential(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(mask, x + i), factor, top));
        // The addition must be masked: unused lanes hold e^-top, not zero, and would inflate the
        // sum.
        total = _mm512_mask_add_ps(total, mask, total, e);
        _mm512_mask_storeu_ps(x + i, mask, e);
    }
    const __m512 inverse = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(total));
    for (int i = 0; i < count; i += 16) {
        const __mmask16 mask = maskAt(i);
        _mm512_mask_storeu_ps(x + i, mask, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, x + i), inverse));
    }
}

// The mean and variance are complete before anything is written, and each block is loaded before
// it is stored, so out may be x itself. For {1, 3} with epsilon 0 the mean is 2 and the variance
// 1, giving -1 and 1 before weight and bias.
void layerNormRow(const float* x, int count, const float* weight, const float* bias, float epsilon, float* out)
{
    auto maskAt = [count](int i) {
        return count - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (count - i)) - 1);
    };
    __m512 total = _mm512_setzero_ps();
    for (int i = 0; i < count; i += 16) {
        total = _mm512_add_ps(total, _mm512_maskz_loadu_ps(maskAt(i), x + i));
    }
    const float meanValue = _mm512_reduce_add_ps(total) / float(count);
    const __m512 mean = _mm512_set1_ps(meanValue);
    __m512 squares = _mm512_setzero_ps();
    for (int i = 0; i < count; i += 16) {
        const __mmask16 mask = maskAt(i);
        // Unused lanes must be zeroed here, or each would count as 0 - mean: in a row of 20 with
        // mean 3, the twelve idle lanes of the second vector would add 108 to the squares.
        const __m512 d = _mm512_maskz_sub_ps(mask, _mm512_maskz_loadu_ps(mask, x + i), mean);
        squares = _mm512_fmadd_ps(d, d, squares);
    }
    const float variance = _mm512_reduce_add_ps(squares) / float(count);
    // A positive epsilon keeps a constant row finite: its variance is 0, its differences are 0,
    // and the output is just the bias.
    const __m512 inverse = _mm512_set1_ps(1.0f / std::sqrt(variance + epsilon));
    for (int i = 0; i < count; i += 16) {
        const __mmask16 mask = maskAt(i);
        // No zeroing is needed this time, because the masked store drops the unused lanes.
        const __m512 d = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + i), mean), inverse);
        const __m512 v = _mm512_fmadd_ps(d, _mm512_maskz_loadu_ps(mask, weight + i), _mm512_maskz_loadu_ps(mask, bias + i));
        _mm512_mask_storeu_ps(out + i, mask, v);
    }
}

} // namespace corvane::kernels
