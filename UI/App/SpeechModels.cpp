/*
 * Builds the two recognisers, each in a folder named after its model ID, and picks one for a
 * language through `SpeechRouter`.
 */
#include "UI/App/SpeechModels.h"

#include "Engine/Speech/SpeechRouter.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"

namespace corvane {

SpeechModels SpeechModels::make(const AppPaths& paths, const HubClient::Options& hub)
{
    return SpeechModels {
        std::make_shared<ParakeetModel>(paths.models() / std::string(rawValue(ModelID::parakeetV3)), hub),
        std::make_shared<WhisperModel>(paths.models() / std::string(rawValue(ModelID::whisper)),
                                       WhisperVariants::defaultVariant, hub),
    };
}

std::shared_ptr<SpeechModel> SpeechModels::forLanguage(const std::optional<Language>& language) const
{
    // Anything the router names other than Parakeet ends at Whisper, so a further model ID would
    // need its own branch here.
    if (SpeechRouter::model(language) == ModelID::parakeetV3) {
        return parakeet;
    }
    return whisper;
}

} // namespace corvane
