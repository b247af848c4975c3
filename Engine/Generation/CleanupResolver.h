#pragma once

#include "Engine/Generation/CleanupChoice.h"
#include "Engine/Generation/CleanupProvider.h"
#include "Engine/Generation/LanguageModel.h"
#include "Engine/Keychain/NotesKeyPresence.h"
#include "Engine/Net/HttpSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

//! What writes a meeting's notes: a choice with the name shown for it, or, when none can,
//! the sentence that tells the user what to do.
struct NotesResolution {
    std::optional<CleanupChoice> choice;
    std::string displayName; //!< set with a choice
    std::string message;     //!< set without one

    bool ready() const { return choice.has_value(); }
};

//! The addresses of the two cloud services, from the settings.
struct ProviderBaseURLs {
    std::string claude;
    std::string openAI;
};

//! The rules that pick the cleanup and notes models. They never fall back from the chosen
//! provider to another: when it cannot serve there is no cleanup, and notes say why.
namespace CleanupResolver {

//! The cleanup model of a dictation: none when cleanup is off; else the chosen provider
//! when it can serve (the local model ready, or the provider's key present and not empty).
std::optional<CleanupChoice> choice(bool enabled, CleanupProvider provider, bool localReady,
                                    const std::optional<std::string>& claudeKey,
                                    const std::optional<std::string>& openAIKey);

//! Whether start-up should download the local cleanup model: onboarding done, cleanup on,
//! provider local, and the model neither downloading nor ready (`downloadingOrReady`).
bool needsLocalDownload(bool onboarded, bool enabled, CleanupProvider provider, bool downloadingOrReady);

//! The notes model for the `notesProvider` setting. A cloud provider is ready when
//! `presence` says its key exists and the key read now (`readKey`) is not empty; the local
//! one when `notesReady`. `physicalMemory` (bytes, rounded up to whole GiB) names the
//! local model.
NotesResolution notes(CleanupProvider provider, NotesKeyPresence& presence,
                      const std::function<std::optional<std::string>(KeychainAccount)>& readKey, bool notesReady,
                      std::uint64_t physicalMemory);

//! The provider object of a cloud choice (null for `local`, which the caller owns), with
//! `timeout` for its cleanups and the service addresses of the settings.
std::shared_ptr<CleanupModel> makeCloudModel(const CleanupChoice& choice, std::shared_ptr<HttpSession> session,
                                             Duration timeout, const ProviderBaseURLs& baseURLs);

} // namespace CleanupResolver

} // namespace corvane
