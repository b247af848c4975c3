/*
 * Routes a language to one of two speech models by looking its code up in a fixed set.
 */
#include "Engine/Speech/SpeechRouter.h"

namespace corvane {

const std::unordered_set<std::string>& SpeechRouter::parakeetLanguages()
{
    // A function-local static is initialised exactly once, thread-safely.
    static const std::unordered_set<std::string> codes { "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                         "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                         "ro", "sk", "sl", "es", "sv", "ru", "uk" };
    return codes;
}

ModelID SpeechRouter::model(const std::optional<Language>& language)
{
    // Membership is exact, so a region form such as "pt-BR" misses the set and goes to `whisper`.
    if (!language || parakeetLanguages().contains(language->code)) {
        return ModelID::parakeetV3;
    }
    return ModelID::whisper;
}

} // namespace corvane
