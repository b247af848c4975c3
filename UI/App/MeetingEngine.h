#pragma once

#include "Engine/Speech/Language.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/SpeechModel.h"
#include "Engine/Speech/Sortformer/SpeakerModels.h"
#include "Storage/Records/VocabularyEntry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! What the meeting pieces of the composition root (the live transcript and the final pass)
//! use of the engine, as the environment holds it.
struct MeetingEngine {
    std::shared_ptr<SileroVoiceActivity> vad; //!< the voice-activity model
    std::shared_ptr<SpeakerModels> speakers;  //!< the speaker models; null: no speakers
    //! Main thread; the routed speech model for a language when it and `vad` are ready (marks
    //! both used), else starts their downloads and throws `ModelNotReady`.
    std::function<std::shared_ptr<SpeechModel>(const std::optional<Language>&)> speechModel;
    //! Every vocabulary entry (any thread; throws the database's error).
    std::function<std::vector<VocabularyEntry>()> vocabulary;
};

//! The user's vocabulary applied as it is at each use: read every time, none when the read fails
//! (logged).
std::function<std::string(const std::string&)> currentVocabulary(std::function<std::vector<VocabularyEntry>()> entries);

} // namespace corvane
