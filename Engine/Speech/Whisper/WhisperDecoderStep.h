#pragma once

#include "Engine/Kernels/FullAttention.h"
#include "Engine/Speech/Whisper/WhisperConfig.h"
#include "Engine/Speech/Whisper/WhisperWeights.h"

#include <mlx/array.h>

#include <vector>

namespace corvane {

//! The decoder's self-attention keys and values on host memory, one [text context, width]
//! buffer per layer (position-major, the heads side by side), filled as tokens are fed; and
//! each layer's cross-attention keys and values of the window, laid out once for the steps (in
//! halves: every step reads all of them).
struct WhisperHostCache {
    std::vector<std::vector<float>> keys;
    std::vector<std::vector<float>> values;
    std::vector<kernels::LaidOutKeyValues> cross;
};

//! Feeds `tokens` at positions `first`, `first` + 1, … through the decoder outside an MLX graph:
//! each product, norm and attention runs straight on the weights' memory in our kernels, so a
//! step pays no graph building and no per-operation hand-over (a step is over a hundred small
//! operations). `cache` comes from makeWhisperHostCache and must have room for first +
//! tokens.size() positions. Returns the logits, tokens.size() rows of the vocabulary.
std::vector<float> whisperDecodeOnHost(const WhisperWeights& weights, const WhisperConfig& config,
                                       const std::vector<int>& tokens, int first, WhisperHostCache& cache);

//! An empty cache for `config`'s text context over a window whose cross-attention keys and
//! values are `crossKeys` and `crossValues`, evaluated row-contiguous float32 arrays per layer,
//! either (1, heads, frames, head width) or (1, frames, width) as the products give them (none:
//! the cache cannot be decoded with). Other shapes are an invalid_argument.
WhisperHostCache makeWhisperHostCache(const WhisperConfig& config, const std::vector<mx::array>& crossKeys = {},
                                      const std::vector<mx::array>& crossValues = {});

} // namespace corvane
