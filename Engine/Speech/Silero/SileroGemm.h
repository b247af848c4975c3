#pragma once

#include <cstddef>

namespace corvane::silero {

//! C[M×N] = A[M×K] · B[K×N] + bias[M] (broadcast along each row); all row-major and
//! contiguous. AVX2 with FMA where the processor has it, else plain loops. The matrices of
//! the voice-activity network are small (M ≤ 512, K ≤ 387, N ≤ 128), too small for a BLAS
//! call's set-up and threads to pay.
void gemm(const float* a, const float* b, const float* bias, float* c, std::size_t m, std::size_t k, std::size_t n);

//! y[M] += Aᵀ · x, where `at` holds A transposed: [K][M] row-major (column p of A is row p
//! of `at`), so that each step adds one scaled row.
void matvecAccumulate(const float* at, const float* x, float* y, std::size_t m, std::size_t k);

//! The plain loops the two above fall back on without AVX2 (also what their tests compare).
void gemmPortable(const float* a, const float* b, const float* bias, float* c, std::size_t m, std::size_t k,
                  std::size_t n);
void matvecAccumulatePortable(const float* at, const float* x, float* y, std::size_t m, std::size_t k);

} // namespace corvane::silero
