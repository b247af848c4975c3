/*
 * Builds a shared model from an unpacked folder: the configuration first, because the weights are
 * built against it, then the checkpoint, then the optional packing.
 */
#include "Engine/Speech/Sortformer/SortformerModel.h"

#include "Engine/Speech/Sortformer/TorchCheckpoint.h"
#include "Engine/Speech/Whisper/WhisperBlas.h"

namespace corvane {

std::shared_ptr<const SortformerModel> SortformerModel::load(const std::filesystem::path& folder,
                                                             std::optional<kernels::LinearPrecision> precision)
{
    prepareWhisperBlas(); // what falls back to MLX's operations runs on the system's OpenBLAS
    auto config = SortformerConfig::read(folder / "model_config.yaml");
    const auto checkpoint = TorchCheckpoint::read(folder / "model_weights.ckpt");
    auto weights = SortformerWeights::from(checkpoint, config);
    if (precision) {
        // Packing modifies the weights, so it has to happen before they move into the const model.
        weights.packLinears(*precision);
    }
    return std::make_shared<const SortformerModel>(SortformerModel { config, std::move(weights) });
}

} // namespace corvane
