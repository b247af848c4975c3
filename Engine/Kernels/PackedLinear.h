#pragma once

#include <mlx/array.h>

namespace corvane::kernels {

//! The number format a packed weight keeps.
enum class LinearPrecision {
    float32,  //!< exact: the products of the float32 weights
    bfloat16, //!< weights and inputs rounded to bfloat16, sums in float32: half the memory, twice the rate
};

//! What a packed product applies to each output after its bias.
enum class LinearActivation { none, silu };

//! Whether this processor runs packed products in `precision` (AVX-512; bfloat16 also
//! needs AVX512-BF16) and forcePath has not chosen a lower path. Without it
//! packLinearWeight leaves weights as they are and the other kernels of this family fall
//! back to MLX's operations.
bool packedLinearAvailable(LinearPrecision precision);

//! W [n, k] in float32 rearranged for packedLinear: panels of 32 output columns, each
//! stored k-major so that a tile of input rows streams its panel once. float32 gives
//! (n ÷ 32, k, 32) floats; bfloat16 gives (n ÷ 32, k ÷ 2, 64) uint16 holding bfloat16 bits
//! (rounded to nearest even), the two values of each pair of k next to each other per
//! column. Returns `weight` itself when the processor lacks the kernel, when n is not a
//! multiple of 32 or (bfloat16) k is odd; linearProduct takes either form.
mlx::core::array packLinearWeight(const mlx::core::array& weight, LinearPrecision precision);

//! Whether `weight` came out of packLinearWeight rearranged.
bool isPackedLinearWeight(const mlx::core::array& weight);

//! x · Wᵀ + bias, then `activation`, for x [..., k] in float32 and a weight from
//! packLinearWeight (packed or not); the result is [..., n] in float32. A packed weight runs
//! on our blocked kernel over the kernel threads (no packing per call, no BLAS threads);
//! a plain one on MLX's operations. `bias` (n floats) may be null.
mlx::core::array linearProduct(const mlx::core::array& x, const mlx::core::array& weight,
                               const mlx::core::array* bias = nullptr,
                               LinearActivation activation = LinearActivation::none);

//! y [m, n] = x [m, k] · Wᵀ for a packed weight (n its panels × 32), on host memory over
//! the kernel threads, outside any graph: for loops that step a row at a time.
void packedProduct(const float* x, int m, const mlx::core::array& packed, float* y);

} // namespace corvane::kernels
