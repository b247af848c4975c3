#pragma once

#include <cstdint>
#include <cstring>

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

//! The float type of the weights' scales and biases, as the file stores them.
enum class ScaleType { f32, bf16, f16 };

//! A run of rows of an affine-quantized weight matrix, in the packed layout of its file
//! (element j of a row at bits j·bits of its little-endian words), with its scales and biases
//! as stored: w = scale · q + bias per group.
struct QuantizedWeightRows {
    const std::uint8_t* bytes = nullptr; //!< the first row's bytes; rows follow every rowBytes
    int rowBytes = 0;
    int count = 0;                //!< rows in the run
    const void* scales = nullptr; //!< [count, k / 64] of `type`
    const void* biases = nullptr; //!< [count, k / 64] of `type`
    ScaleType type = ScaleType::f32;
    int bits = 4; //!< 4 or 8
};

//! The rows of `w` after its first `skipped` ones (`groups` scales to a row).
inline QuantizedWeightRows afterRows(const QuantizedWeightRows& w, int skipped, int groups)
{
    const std::int64_t scaleBytes = (w.type == ScaleType::f32 ? 4 : 2) * std::int64_t(skipped) * groups;
    QuantizedWeightRows rest = w;
    rest.bytes += std::int64_t(skipped) * w.rowBytes;
    rest.count -= skipped;
    rest.scales = static_cast<const char*>(w.scales) + scaleBytes;
    rest.biases = static_cast<const char*>(w.biases) + scaleBytes;
    return rest;
}

//! Element `i` of a scale or bias array of type T, as a float.
template <ScaleType T>
inline float scaleAt(const void* p, std::int64_t i)
{
    if constexpr (T == ScaleType::f32) {
        return static_cast<const float*>(p)[i];
    } else {
        const std::uint16_t h = static_cast<const std::uint16_t*>(p)[i];
        std::uint32_t bits;
        if constexpr (T == ScaleType::bf16) {
            bits = std::uint32_t(h) << 16;
        } else {
            // IEEE half: sign, 5 exponent bits, 10 mantissa bits.
            const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
            std::uint32_t exponent = (h >> 10) & 0x1F;
            std::uint32_t mantissa = h & 0x3FF;
            if (exponent == 0x1F) {
                bits = sign | 0x7F800000u | (mantissa << 13);
            } else if (exponent != 0) {
                bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
            } else if (mantissa == 0) {
                bits = sign;
            } else {
                exponent = 113;
                while ((mantissa & 0x400) == 0) {
                    mantissa <<= 1;
                    --exponent;
                }
                bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
            }
        }
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
}

//! out[r · ldo + n] = Σ_k x[row0 + r, k] · w[n, k] for r < rows, n < w.count. One function
//! per instruction set, each compiled for its own target; the AVX-512 one takes up to 8 rows
//! (its 32 registers hold them), the others up to 4.
void quantizedDotScalar(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo);
void quantizedDotAvx2(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                      int ldo);
void quantizedDotAvx512(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo);

//! Whether the AVX-512 decode product may split 4-bit bytes with the bit-matrix instruction
//! where the processor has it (the default), or always with a shift and a mask; both give the
//! same floats, and tests turn it off to cover the second.
void allowBitMatrixNibbles(bool allowed);

//! The dot kernel of the active instruction set and the most activation rows it takes at once.
struct QuantizedDot {
    void (*kernel)(const QuantizedActivations&, int, int, const QuantizedWeightRows&, float*, int);
    int maxRows;
};
QuantizedDot activeQuantizedDot();

//! The same product for a tile of many activation rows (a prefill), any number of them: the
//! weights of 32 columns (8 for AVX2) are unpacked once into a layout where 4 activation bytes
//! meet a vector of columns in one integer dot instruction, then reused by every row. Each
//! result depends only on its row's activations and its column's weights, not on where the
//! tile starts or ends; both instruction sets give the same floats.
void quantizedTileAvx512(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                         int ldo);
void quantizedTileAvx2(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                       int ldo);

//! The matrix kernel of the active instruction set (rows: any count), or nullptr where the
//! dot kernel serves tiles too.
using QuantizedTile = void (*)(const QuantizedActivations&, int, int, const QuantizedWeightRows&, float*, int);
QuantizedTile activeQuantizedTile();

//! Quantizes one row of k floats (k a multiple of 64) in groups of 64 into `q`, `scale` and
//! `sum`, the layout of QuantizedActivations (4-bit weights take each group's even elements
//! first).
void quantizeActivationRow(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum);

//! quantizeActivationRow for each instruction set; every one gives the same bytes and floats.
void quantizeActivationRowScalar(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum);
void quantizeActivationRowAvx2(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum);
void quantizeActivationRowAvx512(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum);

//! Calls `layout.template operator()<bits, T>()` with the weights' bit width (4 or 8) and the
//! type of their scales and biases, so each instruction set's kernel is instantiated for every
//! layout from one place.
template <class Layout>
void withQuantizedLayout(const QuantizedWeightRows& w, Layout&& layout)
{
    const auto typed = [&]<ScaleType T>() {
        if (w.bits == 4) {
            layout.template operator()<4, T>();
        } else {
            layout.template operator()<8, T>();
        }
    };
    switch (w.type) {
    case ScaleType::f32:
        return typed.template operator()<ScaleType::f32>();
    case ScaleType::bf16:
        return typed.template operator()<ScaleType::bf16>();
    case ScaleType::f16:
        return typed.template operator()<ScaleType::f16>();
    }
}

} // namespace corvane::kernels
