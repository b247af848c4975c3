#pragma once

#include "Engine/LLM/Qwen3Config.h"

#include <mlx/array.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace corvane {

//! A linear map y = x Wᵀ (+ b), its weight either in floats ([out, in]) or packed by affine
//! quantization (uint32 words with a scale and a bias per group of inputs).
struct Linear {
    mlx::core::array weight = mlx::core::array(0.0f);
    std::optional<mlx::core::array> scales;
    std::optional<mlx::core::array> biases; //!< the quantization offsets, not `bias`
    std::optional<mlx::core::array> bias;
    Quantization quantization;              //!< meaningful when `scales` is set
};

//! One decoder block.
struct Qwen3Layer {
    mlx::core::array inputNorm = mlx::core::array(0.0f);         //!< before attention, [hidden]
    mlx::core::array postAttentionNorm = mlx::core::array(0.0f); //!< before the MLP, [hidden]
    mlx::core::array qNorm = mlx::core::array(0.0f);             //!< per query head, [headDim]; Qwen3 only
    mlx::core::array kNorm = mlx::core::array(0.0f);             //!< per key head, [headDim]; Qwen3 only
    Linear q, k, v, o;
    Linear gate, up, down;
};

//! Every tensor of a Qwen3 (or Llama) checkpoint, resident in memory.
struct Qwen3Weights {
    Linear embedding; //!< [vocab, hidden]; also the output projection when tied
    std::vector<Qwen3Layer> layers;
    mlx::core::array norm = mlx::core::array(0.0f); //!< final norm, [hidden]
    std::optional<Linear> lmHead;                   //!< [vocab, hidden] when not tied

    std::size_t bytes = 0;                          //!< resident size of all the tensors

    //! Reads the safetensors of `folder` (the shards its index names, else every
    //! "*.safetensors"), checks every tensor of the table against `config` and loads them.
    //! Throws ModelLoadError naming every missing or misshapen tensor in one message, or
    //! every tensor of the checkpoint the table does not use; throws Cancelled when
    //! `shouldStop` says so (it is asked between blocks).
    static Qwen3Weights load(const std::filesystem::path& folder, const Qwen3Config& config,
                             const std::function<bool()>& shouldStop = {});
};

} // namespace corvane
