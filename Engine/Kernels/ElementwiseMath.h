#pragma once

namespace corvane::kernels {

// Row functions of the element-wise kernels, vectorised for AVX-512 and AVX2 with a plain C++
// path (chosen by activePath()). Every path computes the same polynomials, each element on its
// own except for the reductions of softmaxRow, whose order is fixed per path: a result depends
// on the path only, never on the threads.
//
// Accuracy against the correctly rounded float32 value: expFloats within 2 ulp over
// [-87.3, 88.7] (smaller arguments give 0, larger +inf), erfFloats within 2 ulp of std::erf,
// or 2e-8 in absolute terms where |erf| < 2^-20.

//! y[i] = e^x[i] over n floats (y may be x).
void expFloats(const float* x, float* y, int n);

//! y[i] = erf(x[i]) over n floats (y may be x).
void erfFloats(const float* x, float* y, int n);

//! The softmax of n floats in place: e^(x - max) over their sum.
void softmaxRow(float* row, int n);

//! y[i] = gelu(x[i] + bias[i]) over n floats, the exact (erf) form v·(1 + erf(v/√2))/2; bias
//! may be null (y may be x).
void geluRow(const float* x, const float* bias, float* y, int n);

} // namespace corvane::kernels
