#pragma once

#include "Engine/LLM/Qwen3Config.h"
#include "Engine/LLM/Qwen3Weights.h"

#include <filesystem>

namespace corvane {

//! A loaded checkpoint: its configuration and its weights.
struct Qwen3Model {
    Qwen3Config config;
    Qwen3Weights weights;

    //! Loads config.json and the weights of `folder`. Throws ModelLoadError.
    static Qwen3Model load(const std::filesystem::path& folder)
    {
        auto config = Qwen3Config::fromFolder(folder);
        auto weights = Qwen3Weights::load(folder, config);
        return { std::move(config), std::move(weights) };
    }
};

} // namespace corvane
