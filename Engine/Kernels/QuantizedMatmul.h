#pragma once

#include <mlx/array.h>

#include <optional>
#include <vector>

namespace corvane::kernels {

//! x · Wᵀ for a weight matrix W [n, k] stored by affine quantization (as mx::quantize packs
//! it: `weight` uint32 [n, k·bits/32], `scales` and `biases` [n, k/groupSize]); x is [..., k]
//! and the result [..., n], both in x's float type. The same value as mx::quantized_matmul
//! with transpose, computed by our kernel for 4 and 8 bits in groups of 64: the activations are
//! quantized to int8 per group of 64 and met with the weights in integer dot products, spread
//! over the kernel thread pool. Any other layout goes to mx::quantized_matmul (logged once).
mlx::core::array quantizedMatmul(const mlx::core::array& x, const mlx::core::array& weight,
                                 const mlx::core::array& scales, const mlx::core::array& biases, int groupSize,
                                 int bits);

//! residual + x · Wᵀ as one kernel (a block's output projection onto the residual stream): the
//! sum is made where each tile of the product is, with the same floats as adding
//! quantizedMatmul's result to `residual` ([..., n], of x's type). Operands the kernel does not
//! cover take that sum of MLX's operations.
mlx::core::array quantizedMatmulAdd(const mlx::core::array& x, const mlx::core::array& weight,
                                    const mlx::core::array& scales, const mlx::core::array& biases, int groupSize,
                                    int bits, const mlx::core::array& residual);

//! A weight matrix stored by affine quantization: its packed words, scales and biases.
struct QuantizedOperand {
    const mlx::core::array& weight;
    const mlx::core::array& scales;
    const mlx::core::array& biases;
};

//! An RMS norm the fused products apply to each row of x first (as rmsNorm would); only for
//! float32 x, where it gives the same floats as rmsNorm's own result.
struct RowNorm {
    const mlx::core::array& weight; //!< [k]
    float eps;
};

//! silu(x · Gᵀ) · (x · Uᵀ) for the gate and up projections of a gated MLP (the same layout
//! and shape), as one kernel: x is quantized once and each tile's two products are combined
//! where they are made. Layouts quantizedMatmul does not cover go to MLX's operations.
mlx::core::array quantizedSwiGlu(const mlx::core::array& x, const QuantizedOperand& gate, const QuantizedOperand& up,
                                 int groupSize, int bits, const std::optional<RowNorm>& norm = std::nullopt);

//! x · Wᵢᵀ for several weight matrices of one layout and one input width (a layer's query,
//! key and value projections), as one kernel: x is quantized once and all products' tiles
//! share one hand-out over the pool. Each result is what quantizedMatmul gives, bit for bit.
//! Layouts quantizedMatmul does not cover go to MLX's operation.
std::vector<mlx::core::array> quantizedMatmuls(const mlx::core::array& x, const std::vector<QuantizedOperand>& ws,
                                               int groupSize, int bits,
                                               const std::optional<RowNorm>& norm = std::nullopt);

//! Whether quantizedMatmul runs our kernel for these operands (else MLX's operation).
bool quantizedMatmulCovers(const mlx::core::array& x, const mlx::core::array& weight,
                           const mlx::core::array& scales, const mlx::core::array& biases, int groupSize, int bits);

} // namespace corvane::kernels
