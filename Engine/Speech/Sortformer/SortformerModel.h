#pragma once

#include "Engine/Speech/Sortformer/SortformerConfig.h"
#include "Engine/Speech/Sortformer/SortformerWeights.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace corvane {

//! A loaded streaming Sortformer: its configuration and weights, shared read-only by every
//! diarizer made from it.
struct SortformerModel {
    SortformerConfig config;
    SortformerWeights weights;

    //! Reads "model_config.yaml" and "model_weights.ckpt" from `folder` (an unpacked model
    //! archive). With a `precision` the linear weights are packed for our kernels (see
    //! SortformerWeights::packLinears); without, they stay as stored and run on MLX's
    //! operations. Throws `CheckpointError`.
    static std::shared_ptr<const SortformerModel> load(const std::filesystem::path& folder,
                                                       std::optional<kernels::LinearPrecision> precision
                                                       = kernels::LinearPrecision::float32);
};

} // namespace corvane
