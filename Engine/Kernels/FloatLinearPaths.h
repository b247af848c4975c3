#pragma once

// The per-path row kernels behind FloatLinear: y[r][c] = x[r] · w[c] (+ bias[c]) for the m ≤ 4
// rows of x [m, k] and the weight rows c in [first, last) of w [n, k]; y is [m, n]. bias may
// be null. w is float32, or float16 (IEEE half, as raw 16-bit words) in the *Half kernels.
// The sums run in float32 in a fixed order per path.

#include <cstdint>

namespace corvane::kernels {

constexpr int floatLinearLargestRows = 4;

void halfRowsScalar(const float* x, int m, int k, const std::uint16_t* w, int first, int last, const float* bias,
                    float* y, int n);
void halfRowsAvx2(const float* x, int m, int k, const std::uint16_t* w, int first, int last, const float* bias,
                  float* y, int n);
void halfRowsAvx512(const float* x, int m, int k, const std::uint16_t* w, int first, int last, const float* bias,
                    float* y, int n);

void floatRowsScalar(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                     int n);
void floatRowsAvx2(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                   int n);
void floatRowsAvx512(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                     int n);

} // namespace corvane::kernels
