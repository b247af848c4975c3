#pragma once

#include "Engine/LLM/KVCache.h"
#include "Engine/LLM/Qwen3Weights.h"

namespace corvane {

//! The decoder: token ids [1, L] (int32) at positions cache.offset() onwards in, logits
//! [1, L, vocab] out. Appends the L positions to `cache`. Lazy: nothing is computed until
//! the result (or something built on it) is evaluated.
mlx::core::array forward(const Qwen3Weights& weights, const Qwen3Config& config, const mlx::core::array& tokens,
                         KVCache& cache);

} // namespace corvane
