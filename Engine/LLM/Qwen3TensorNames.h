#pragma once

#include "Engine/LLM/Qwen3Weights.h"

#include <string>
#include <vector>

namespace corvane::Qwen3TensorNames {

//! A linear layer of a block: its name after "model.layers.N.", its field and its shape.
struct LayerLinear {
    std::string name;
    Linear Qwen3Layer::*field;
    int out;
    int in;
    bool bias;
};

//! A norm of a block: its name after "model.layers.N." (without ".weight") and its width.
struct LayerNorm {
    std::string name;
    mlx::core::array Qwen3Layer::*field;
    int size;
};

//! The one table of tensor names of a checkpoint, for the given configuration.
std::vector<LayerLinear> layerLinears(const Qwen3Config& config);
std::vector<LayerNorm> layerNorms(const Qwen3Config& config);
std::string layerPrefix(int layer); //!< "model.layers.<layer>."
inline const std::string embedding = "model.embed_tokens";
inline const std::string finalNorm = "model.norm";
inline const std::string lmHead = "lm_head";
//! Tensors a checkpoint may hold that the model rightly leaves unused: the head of a tied
//! model (the embedding serves) and precomputed rotary frequencies.
bool isIgnorable(const std::string& name, const Qwen3Config& config);

} // namespace corvane::Qwen3TensorNames
