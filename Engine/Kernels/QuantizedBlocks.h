#pragma once

#include <cstdint>

namespace corvane::kernels {

//! Elements per quantization group: the layout the kernels read (scales and biases per 64).
constexpr int quantGroup = 64;

//! Rows of activations quantized to int8, one scale per group of 64: x ≈ scale · q. Each
//! group keeps the exact float sum of its elements, for the weights' affine offset. For 4-bit
//! weights a group's 64 values are stored even elements first, then odd ones, the order in
//! which the weights' low and high nibbles come out of a byte.
struct QuantizedActivations {
    const std::int8_t* q = nullptr; //!< [rows, k]
    const float* scale = nullptr;   //!< [rows, k / 64]
    const float* sum = nullptr;     //!< [rows, k / 64]
    int k = 0;
};

//! A run of rows of an affine-quantized weight matrix, in the packed layout of its file
//! (element j of a row at bits j·bits of its little-endian words), with its scales and biases
//! already in floats: w = scale · q + bias per group.
struct QuantizedWeightRows {
    const std::uint8_t* bytes = nullptr; //!< the first row's bytes; rows follow every rowBytes
    int rowBytes = 0;
    int count = 0;                 //!< rows in the run
    const float* scales = nullptr; //!< [count, k / 64]
    const float* biases = nullptr; //!< [count, k / 64]
    int bits = 4;                  //!< 4 or 8
};

//! out[r · ldo + n] = Σ_k x[row0 + r, k] · w[n, k] for r < rows (1…4), n < w.count. One
//! function per instruction set, each compiled for its own target.
void quantizedDotScalar(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo);
void quantizedDotAvx2(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                      int ldo);
void quantizedDotAvx512(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo);

} // namespace corvane::kernels
