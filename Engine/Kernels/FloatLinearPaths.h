#pragma once

// The per-path row kernels behind FloatLinear: y[r][c] = x[r] · w[c] (+ bias[c]) for the m ≤ 4
// rows of x [m, k] and the weight rows c in [first, last) of w [n, k]; y is [m, n]. bias may
// be null. The sums run in a fixed order per path.

namespace corvane::kernels {

constexpr int floatLinearLargestRows = 4;

void floatRowsScalar(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                     int n);
void floatRowsAvx2(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                   int n);
void floatRowsAvx512(const float* x, int m, int k, const float* w, int first, int last, const float* bias, float* y,
                     int n);

} // namespace corvane::kernels
