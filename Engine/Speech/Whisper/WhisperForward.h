#pragma once

#include "Engine/Speech/Whisper/WhisperConfig.h"
#include "Engine/Speech/Whisper/WhisperDecoderStep.h"
#include "Engine/Speech/Whisper/WhisperWeights.h"

#include <mlx/array.h>

#include <functional>
#include <vector>

namespace corvane {

//! The decoder's memory of one window: self-attention keys and values of the tokens fed so
//! far, and the cross-attention keys and values of the window's audio (computed once).
struct WhisperKVCache {
    std::vector<mx::array> selfKeys;
    std::vector<mx::array> selfValues;
    std::vector<mx::array> crossKeys;
    std::vector<mx::array> crossValues;
    int length = 0; //!< tokens fed so far
    //! Whether the steps run on host memory (whisperDecodeOnHost, the normal case) rather than
    //! as an MLX graph (when the kernels are sent to MLX's operations, for comparisons).
    bool onHost = false;
    WhisperHostCache host; //!< the self-attention keys and values when onHost
};

//! The audio encoder: log-mel (1, frames, mels) to audio features (1, frames / 2, width).
//! `afterLayer`, when given, runs after each layer has been evaluated (a cancellation point).
mx::array whisperEncode(const WhisperWeights& weights, const WhisperConfig& config, const mx::array& mel,
                        const std::function<void()>& afterLayer = {});

//! A fresh cache for one window of audio features.
WhisperKVCache whisperStartDecoding(const WhisperWeights& weights, const WhisperConfig& config,
                                    const mx::array& audioFeatures);

//! Feeds `tokens` (1, n) after those already in `cache` and returns the logits of every
//! fed position, (1, n, vocab). The cache grows by n.
mx::array whisperDecode(const WhisperWeights& weights, const WhisperConfig& config, const mx::array& tokens,
                        WhisperKVCache& cache);

//! whisperDecode with the tokens and the logits on host memory: tokens.size() rows of the
//! vocabulary, one after the other (no graph, no copies, when the cache is on host memory).
std::vector<float> whisperDecodeRows(const WhisperWeights& weights, const WhisperConfig& config,
                                     const std::vector<int>& tokens, WhisperKVCache& cache);

} // namespace corvane
