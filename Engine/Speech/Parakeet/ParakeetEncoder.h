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
//! Every matrix product with a weight goes through the packed linear kernels (see
//! ParakeetWeights::packLinears), about nine tenths of the time; the feed-forwards' SiLU
//! and the biases are fused into them.
mx::array parakeetEncode(const ParakeetWeights& weights, const ParakeetConfig& config, const mx::array& features,
                         const std::function<void()>& afterLayer = {});

//! x (…, in) times weight (out, in) transposed; the weight packed or as stored.
mx::array parakeetLinear(const mx::array& x, const mx::array& weight);

//! x · sigmoid(x), element-wise.
mx::array parakeetSilu(const mx::array& x);

//! The sinusoidal relative positions T − 1 down to −(T − 1): (2T − 1, width), sine and
//! cosine interleaved.
mx::array parakeetRelativePositions(int frames, int width);

} // namespace corvane
