/*
 * Multiplies quantized activation rows by quantized weight rows in plain loops, and makes those
 * activation rows from floats. Each group of quantGroup elements gives an integer dot product,
 * scaled by both sides' scales, plus the weight bias times the activation group's sum. The
 * quantizer needs the weights' bit width, because its element order must match the one groupDot
 * reads.
 */
#include "Engine/Kernels/QuantizedBlocks.h"

#include <algorithm>
#include <cmath>

namespace corvane::kernels {

namespace {

template <int bits>
std::int32_t groupDot(const std::uint8_t* w, const std::int8_t* x)
{
    std::int32_t sum = 0;
    if constexpr (bits == 4) {
        for (int j = 0; j < quantGroup / 2; ++j) {
            // Byte j packs elements 2j (low nibble) and 2j+1 (high), so its partners sit half a
            // group apart in x.
            sum += std::int32_t(w[j] & 0x0F) * x[j] + std::int32_t(w[j] >> 4) * x[quantGroup / 2 + j];
        }
    } else {
        for (int j = 0; j < quantGroup; ++j) {
            sum += std::int32_t(w[j]) * x[j];
        }
    }
    return sum;
}

template <int bits, ScaleType T>
void dot(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out, int ldo)
{
    const int groups = x.k / quantGroup;
    constexpr int groupBytes = quantGroup * bits / 8;
    for (int n = 0; n < w.count; ++n) {
        const std::uint8_t* row = w.bytes + std::int64_t(n) * w.rowBytes;
        for (int r = 0; r < rows; ++r) {
            const std::int64_t xr = std::int64_t(row0 + r);
            float acc = 0.0f;
            for (int g = 0; g < groups; ++g) {
                const std::int32_t q = groupDot<bits>(row + g * groupBytes, x.q + xr * x.k + g * quantGroup);
                // A weight stands for scale · code + bias; sum holds the unrounded floats' total,
                // so the bias term carries no activation rounding.
                acc += scaleAt<T>(w.scales, n * groups + g) * x.scale[xr * groups + g] * float(q) +
                       scaleAt<T>(w.biases, n * groups + g) * x.sum[xr * groups + g];
            }
            out[std::int64_t(r) * ldo + n] = acc;
        }
    }
}

} // namespace

void quantizedDotScalar(const QuantizedActivations& x, int row0, int rows, const QuantizedWeightRows& w, float* out,
                        int ldo)
{
    withQuantizedLayout(w, [&]<int bits, ScaleType T>() { dot<bits, T>(x, row0, rows, w, out, ldo); });
}

void quantizeActivationRowScalar(const float* x, int k, int bits, std::int8_t* q, float* scale, float* sum)
{
    for (int g = 0; g < k / quantGroup; ++g) {
        const float* xg = x + g * quantGroup;
        float largest = 0.0f;
        float total = 0.0f;
        for (int j = 0; j < quantGroup; ++j) {
            largest = std::max(largest, std::fabs(xg[j]));
            total += xg[j];
        }
        const float d = largest / 127.0f;
        // An all-zero group has d = 0; a zero inverse gives zero codes instead of 0 · infinity.
        const float inverse = d > 0.0f ? 1.0f / d : 0.0f;
        std::int8_t* qg = q + g * quantGroup;
        for (int j = 0; j < quantGroup; ++j) {
            // With groups of 64, element 5 goes to 32 + 2 = 34, meeting byte 2's high nibble.
            const int at = bits == 4 ? (j % 2) * (quantGroup / 2) + j / 2 : j;
            qg[at] = std::int8_t(std::lrint(xg[j] * inverse));
        }
        scale[g] = d;
        sum[g] = total;
    }
}

} // namespace corvane::kernels
