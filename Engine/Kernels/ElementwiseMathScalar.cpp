// The plain C++ path of the element-wise math, for processors without AVX2.
#include "Engine/Kernels/ElementwiseMathPaths.h"
#include "Engine/Kernels/CausalAttentionPaths.h"
#include "Engine/Kernels/FullAttentionPaths.h"

#include <cstdint>

#include <bit>
#include <cmath>
#include <cstdint>

namespace corvane::kernels {

namespace {

// Runs the shared templates one float at a time. Masks here are 1.0 or 0.0, not all-ones lanes, so
// they should only pass from less to select.
struct Scalar {
    using F = float;
    // With one lane the full-vector loops consume every element, and the padded tail branches of
    // the element-wise templates are never entered.
    static constexpr int width = 1;
    static F load(const float* p) { return *p; }
    // Only declared here: the definition follows the FullAttentionBody.h include and calls
    // halfBitsToFloat, which must be declared by then.
    static F load(const std::uint16_t* p);
    static void store(float* p, F v) { *p = v; }
    static F set(float v) { return v; }
    static F add(F a, F b) { return a + b; }
    static F sub(F a, F b) { return a - b; }
    static F mul(F a, F b) { return a * b; }
    static F div(F a, F b) { return a / b; }
    // std::fma rounds once even without hardware support; a * b + c could round twice and lose the
    // error term erfcLarge recovers.
    static F fma(F a, F b, F c) { return std::fma(a, b, c); }
    // Returns b if either operand is NaN, as the AVX-512 maximum does.
    static F max(F a, F b) { return a > b ? a : b; }
    static F min(F a, F b) { return a < b ? a : b; }
    static F abs(F a) { return std::fabs(a); }
    static F negate(F a) { return -a; }
    static F less(F a, F b) { return a < b ? 1.0f : 0.0f; }
    static F select(F mask, F a, F b) { return mask != 0.0f ? a : b; }
    // Follows the current rounding mode, by default nearest with ties to even, so 2.5 gives 2.
    static F roundNearest(F a) { return std::nearbyint(a); }
    // n = -1 puts 126 in the exponent field, which is 0.5.
    static F exponentScale(F n) { return std::bit_cast<float>(std::uint32_t(std::int32_t(n) + 127) << 23); }
    static float reduceAdd(F a) { return a; }
    static float reduceMax(F a) { return a; }
};

#include "Engine/Kernels/ElementwiseMathBody.h"
#include "Engine/Kernels/FullAttentionBody.h"

Scalar::F Scalar::load(const std::uint16_t* p) { return halfBitsToFloat(*p); }
#include "Engine/Kernels/CausalAttentionBody.h"

} // namespace

void expFloatsScalar(const float* x, float* y, int n) { ElementwiseMath<Scalar>::expRow(x, y, n); }
void erfFloatsScalar(const float* x, float* y, int n) { ElementwiseMath<Scalar>::erfRow(x, y, n); }
// The sum runs strictly left to right here, so the last bits can differ from the vector paths,
// which add by lanes.
void softmaxRowScalar(float* row, int n) { ElementwiseMath<Scalar>::softmax(row, n); }
// A null bias means none is added; x and y may be the same array.
void geluRowScalar(const float* x, const float* bias, float* y, int n)
{
    ElementwiseMath<Scalar>::geluBiasRow(x, bias, y, n);
}

float fullAttentionPartScalar(const float* q, const float* keysT, int stride, const float* values, int m, int d,
                              float scale, float* scores, float* out)
{
    return FullAttentionBlock<Scalar>::part(q, keysT, stride, values, m, d, scale, scores, out);
}

float fullAttentionPartHalfScalar(const float* q, const std::uint16_t* keysT, int stride,
                                  const std::uint16_t* values, int m, int d, float scale, float* scores, float* out)
{
    return FullAttentionBlock<Scalar>::part(q, keysT, stride, values, m, d, scale, scores, out);
}

void fullAttentionScalar(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                     int m, int d, float scale, float* scores, float* out, int outStride)
{
    FullAttentionBlock<Scalar>::block(q, qStride, count, keysT, stride, values, m, d, scale, scores, out, outStride);
}

void causalAttentionScalar(const CausalAttentionTile& tile) { CausalAttentionBlock<Scalar>::tile(tile); }

} // namespace corvane::kernels
