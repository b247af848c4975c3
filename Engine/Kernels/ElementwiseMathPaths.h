/*
 * Declares the same four row operations for each of three paths, plain C++, AVX2 and AVX-512, with
 * matching signatures so that a caller can pick by processor; the vector versions must run only
 * where their instructions exist.
 */
#pragma once

// The per-path entry points behind ElementwiseMath.h.

namespace corvane::kernels {

void expFloatsScalar(const float* x, float* y, int n);
void erfFloatsScalar(const float* x, float* y, int n);
void softmaxRowScalar(float* row, int n);
void geluRowScalar(const float* x, const float* bias, float* y, int n);

void expFloatsAvx2(const float* x, float* y, int n);
void erfFloatsAvx2(const float* x, float* y, int n);
void softmaxRowAvx2(float* row, int n);
void geluRowAvx2(const float* x, const float* bias, float* y, int n);

void expFloatsAvx512(const float* x, float* y, int n);
void erfFloatsAvx512(const float* x, float* y, int n);
void softmaxRowAvx512(float* row, int n);
void geluRowAvx512(const float* x, const float* bias, float* y, int n);

} // namespace corvane::kernels
