#include "Engine/Speech/Sortformer/SortformerModel.h"

#include "Engine/Speech/Sortformer/TorchCheckpoint.h"
#include "Engine/Speech/Whisper/WhisperBlas.h"

namespace corvane {

std::shared_ptr<const SortformerModel> SortformerModel::load(const std::filesystem::path& folder)
{
    prepareWhisperBlas(); // the matrix products run on the system's OpenBLAS, as Whisper's do
    auto config = SortformerConfig::read(folder / "model_config.yaml");
    const auto checkpoint = TorchCheckpoint::read(folder / "model_weights.ckpt");
    auto weights = SortformerWeights::from(checkpoint, config);
    return std::make_shared<const SortformerModel>(SortformerModel { config, std::move(weights) });
}

} // namespace corvane
