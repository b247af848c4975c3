#pragma once

#include "Engine/Speech/Parakeet/ParakeetConfig.h"
#include "Engine/Speech/Parakeet/ParakeetWeights.h"

#include <mlx/array.h>

#include <functional>

namespace corvane {

//! The FastConformer encoder and the encoder side of the joint network: normalised
//! features (1, frames, mels) to projected encoder frames (frames ÷ factor, decoderWidth),
//! one row per 80 ms step. `afterLayer`, when given, runs after each conformer layer has
//! been evaluated (a cancellation point).
//!
//! Every product with a weight goes through the packed linear kernels (see
//! ParakeetWeights::packLinears), the feed-forwards' SiLU and the biases fused in; the
//! attention, the middle of the convolution module, the subsampling's convolutions and the
//! layer norms are kernels of their own. All of them run over the kernel threads, so a
//! recognition wakes no BLAS threads.
mx::array parakeetEncode(const ParakeetWeights& weights, const ParakeetConfig& config, const mx::array& features,
                         const std::function<void()>& afterLayer = {});

//! x (…, in) times weight (out, in) transposed; the weight packed or as stored.
mx::array parakeetLinear(const mx::array& x, const mx::array& weight);

//! The sinusoidal relative positions T − 1 down to −(T − 1): (2T − 1, width), sine and
//! cosine interleaved.
mx::array parakeetRelativePositions(int frames, int width);

} // namespace corvane
