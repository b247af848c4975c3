#pragma once

#include "Engine/Kernels/PackedLinear.h"

#include <cstdint>
#include <functional>

namespace corvane::kernels {

//! Output columns per packed panel, and the most input rows one tile takes.
inline constexpr int packedPanelColumns = 32;
inline constexpr int packedTileRows = 8;

//! y[r][0..32) (+)= Σ_k x[r][k] · panel[k][0..32) for `rows` (1..8) rows of x (row stride
//! `xStride`) over `depth` values of k; `accumulate` adds to y instead of overwriting it.
void packedTileFloat(const float* x, std::int64_t xStride, int rows, const float* panel, int depth, float* y,
                     std::int64_t yStride, bool accumulate);

//! The same with bfloat16 pairs: x as uint32 pairs of bfloat16 (row stride `xStride` pairs),
//! the panel as (pairs, 64) bfloat16 bits.
void packedTileBfloat16(const std::uint32_t* x, std::int64_t xStride, int rows, const std::uint16_t* panel,
                        int pairs, float* y, std::int64_t yStride, bool accumulate);

//! Rounds `count` floats to bfloat16 (nearest even), written as pairs into `out`.
void roundToBfloat16(const float* x, int count, std::uint16_t* out);

//! y[0..count) = y + bias (bias may be null), then `activation`, in place.
void finishOutputs(float* y, int count, const float* bias, LinearActivation activation);

} // namespace corvane::kernels

namespace corvane::kernels {

//! out[i] = a[i] · sigmoid(b[i]) over `count` floats.
void gateValues(const float* a, const float* b, int count, float* out);

//! One output row of a depthwise convolution over time: out[c] = SiLU(scale[c] ·
//! Σ_j rows[j][c] · taps[j][c] + shift[c]) over `width` channels, where rows[j] is null for
//! a tap that falls in the zero padding.
void depthwiseRow(const float* const* rows, const float* taps, int kernel, int width, const float* scale,
                  const float* shift, float* out);

} // namespace corvane::kernels

namespace corvane::kernels {

//! The shape of a strided 2-D convolution with one filter per channel, over an (H, W, C)
//! image whose input has C channels (depthwise) or one channel shared by all filters.
struct ChannelConvolution {
    int height = 0, width = 0;     //!< the input's
    int inputChannels = 0;         //!< C or 1
    int channels = 0;              //!< C, the output's
    int kernel = 0, stride = 1, padding = 0;
    int outHeight = 0, outWidth = 0;
    bool relu = false;             //!< max(0, ·) after the bias
};

//! Output row `row` of the convolution: out (outWidth, C) from input (H, W, inputChannels),
//! weights (kernel, kernel, C) and bias (C).
void channelConvolutionRow(const ChannelConvolution& shape, const float* input, const float* weights,
                           const float* bias, int row, float* out);

} // namespace corvane::kernels

namespace corvane::kernels {

//! x[0..count) = softmax(x · scale) in place (the largest value subtracted first).
void softmaxRow(float* x, int count, float scale);

} // namespace corvane::kernels

namespace corvane::kernels {

//! out = (x − mean) ÷ sqrt(variance + epsilon) · weight + bias over one row of `count`
//! floats (mean and variance of the row, the variance as the mean square about the mean).
void layerNormRow(const float* x, int count, const float* weight, const float* bias, float epsilon, float* out);

} // namespace corvane::kernels

namespace corvane::kernels {

//! Runs task(0) … task(count − 1) over the kernel threads, or on the calling thread alone
//! when the whole job is under about `serialWork` simple operations (`work`): a short job
//! costs less than waking the workers and waiting for the last of them, which on a busy
//! machine may wait for a time slice.
void runTasks(int count, std::int64_t work, const std::function<void(int)>& task);

} // namespace corvane::kernels
