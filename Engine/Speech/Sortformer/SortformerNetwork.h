#pragma once

#include "Engine/Speech/Sortformer/SortformerConfig.h"
#include "Engine/Speech/Sortformer/SortformerWeights.h"

#include <mlx/array.h>

#include <span>
#include <vector>

namespace corvane::SortformerNetwork {

namespace mx = mlx::core;

// Every product with a weight goes through the packed linear kernels (see
// SortformerWeights::packLinears), the feed-forwards' SiLU and the biases fused in; the
// relative-position and the Transformer's attention, the middle of the convolution module, the
// subsampling's convolutions and the layer norms are kernels of their own, over the kernel
// threads. Where the processor lacks them, or with weights as stored, each falls back to
// MLX's operations.

//! Log-mel features of frames cut from `padded` (pre-emphasised samples with the transform's
//! half-window of zeros before the first): frame t covers padded[t × hop, t × hop + fft).
//! Returns (frames, bins).
mx::array logMel(const SortformerWeights& w, const SortformerConfig& c, std::span<const float> padded, int frames);

//! The convolutional subsampling of `features` (frames, bins) of which the first `valid`
//! are real: (frames / subsampling, encoder width), and the count of real ones.
std::pair<mx::array, int> preEncode(const SortformerWeights& w, const SortformerConfig& c, const mx::array& features, int valid);

//! The FastConformer, the projection, the Transformer and the speaker heads over pre-encoded
//! frames (frames, encoder width), the first `valid` real: speaker probabilities
//! (frames, speakers), zero past `valid`.
mx::array speakerProbabilities(const SortformerWeights& w, const SortformerConfig& c, const mx::array& embeddings, int valid);

} // namespace corvane::SortformerNetwork
