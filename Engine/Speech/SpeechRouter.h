#pragma once

#include "Engine/Models/ModelID.h"
#include "Engine/Speech/Language.h"

#include <optional>
#include <string>
#include <unordered_set>

namespace corvane {

//! Which speech model serves a language. Pure and safe from any thread.
class SpeechRouter {
public:
    SpeechRouter() = delete;

    //! The 25 codes that Parakeet serves; built once, read-only afterwards.
    static const std::unordered_set<std::string>& parakeetLanguages();

    //! Automatic detection and the Parakeet codes (exact membership) go to `parakeetV3`;
    //! every other code, whatever it is, to `whisper`.
    static ModelID model(const std::optional<Language>& language);
};

} // namespace corvane
