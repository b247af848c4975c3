#pragma once

#include "Engine/Speech/Whisper/WhisperConfig.h"
#include "Engine/Speech/Whisper/WhisperWeights.h"

#include <mlx/array.h>

#include <vector>

namespace corvane {

//! The decoder's self-attention keys and values on host memory, one [text context, width]
//! buffer per layer (position-major, the heads side by side), filled as tokens are fed.
struct WhisperHostCache {
    std::vector<std::vector<float>> keys;
    std::vector<std::vector<float>> values;
};

//! Feeds `tokens` at positions `first`, `first` + 1, … through the decoder outside an MLX graph:
//! each product, norm and attention runs straight on the weights' memory in our kernels, so a
//! step pays no graph building and no per-operation hand-over (a step is over a hundred small
//! operations). `crossKeys` and `crossValues` are the window's evaluated (1, heads, frames, head
//! width) arrays; `cache` must have room for first + tokens.size() positions. Returns the
//! logits, tokens.size() rows of the vocabulary.
std::vector<float> whisperDecodeOnHost(const WhisperWeights& weights, const WhisperConfig& config,
                                       const std::vector<int>& tokens, int first,
                                       const std::vector<mx::array>& crossKeys,
                                       const std::vector<mx::array>& crossValues, WhisperHostCache& cache);

//! An empty cache for `config`'s text context.
WhisperHostCache makeWhisperHostCache(const WhisperConfig& config);

} // namespace corvane
