#pragma once

#include <mlx/array.h>

#include <vector>

namespace corvane::kernels {

//! x · Wᵀ + bias for a float32 weight matrix W [n, k], bias [n] and x [..., k]; the result is
//! [..., n]. A few rows (a decoder step) go through our matrix-vector kernel over the kernel
//! threads, vectorised for AVX-512 and AVX2, reading W once for all rows; more rows, or other
//! types, go to MLX's matmul (the BLAS) and add.
mlx::core::array floatLinear(const mlx::core::array& x, const mlx::core::array& weight,
                             const mlx::core::array& bias);

//! The same without a bias.
mlx::core::array floatLinear(const mlx::core::array& x, const mlx::core::array& weight);

//! y = x · Wᵀ (+ bias) on host memory for code that runs outside an MLX graph: x [m, k] and y
//! [m, n] floats, W an evaluated, contiguous float32 or float16 array [n, k], bias n floats or
//! null. Any m, four rows a pass over W; over the kernel threads, with the results of floatLinear.
void floatLinearInto(const float* x, int m, const mlx::core::array& weight, const float* bias, float* y);

//! One product for floatLinearsInto: y = x · Wᵀ (+ bias), as floatLinearInto takes them; with
//! `gelu`, then the GELU of each output (geluRow's), each task's outputs while they are in its cache.
struct FloatProduct {
    const mlx::core::array* weight;
    const float* bias; //!< or null
    float* y;
    bool gelu = false;
};

//! Several products of the same x in one hand-over to the kernel threads (a decoder step's
//! query, key and value): each result is the one floatLinearInto gives, bit for bit (and with
//! `gelu`, the one geluRow gives of it over whole rows).
void floatLinearsInto(const float* x, int m, const std::vector<FloatProduct>& products);

} // namespace corvane::kernels
