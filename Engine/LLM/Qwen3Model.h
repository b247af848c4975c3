#pragma once

#include "Engine/LLM/Qwen3Config.h"
#include "Engine/LLM/Qwen3DecodeStep.h"
#include "Engine/LLM/Qwen3Weights.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace corvane {

//! A loaded checkpoint: its configuration and its weights.
struct Qwen3Model {
    Qwen3Config config;
    Qwen3Weights weights;
    //! Decodes one token at a time outside the graph; nullptr when it does not cover the model.
    std::shared_ptr<Qwen3DecodeStep> decodeStep;

    //! Loads config.json and the weights of `folder`. Throws ModelLoadError, or Cancelled
    //! when `shouldStop` says so between blocks.
    static Qwen3Model load(const std::filesystem::path& folder, const std::function<bool()>& shouldStop = {})
    {
        auto config = Qwen3Config::fromFolder(folder);
        auto weights = Qwen3Weights::load(folder, config, shouldStop);
        auto step = Qwen3DecodeStep::make(weights, config);
        return { std::move(config), std::move(weights), std::move(step) };
    }
};

} // namespace corvane
