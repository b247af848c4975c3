#pragma once

#include "Engine/AppPaths.h"
#include "Engine/Speech/Language.h"
#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Whisper/WhisperModel.h"

#include <memory>
#include <optional>

namespace corvane {

//! The two recognisers of the application and the router between them.
struct SpeechModels {
    std::shared_ptr<ParakeetModel> parakeet;
    std::shared_ptr<WhisperModel> whisper;

    //! Both recognisers in their folders under "Models" (Whisper in its default variant),
    //! downloading from the hub `hub` names.
    static SpeechModels make(const AppPaths& paths, const HubClient::Options& hub = {});

    //! The recogniser SpeechRouter names for `language`: Parakeet for automatic detection
    //! and its own languages, Whisper for every other code.
    std::shared_ptr<SpeechModel> forLanguage(const std::optional<Language>& language) const;
};

} // namespace corvane
