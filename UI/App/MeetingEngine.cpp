/*
 * Wraps a vocabulary reader in a text function that fetches the entries on each call and works
 * with an empty list if that throws.
 */
#include "UI/App/MeetingEngine.h"

#include "Base/Log.h"
#include "Dictation/Text/VocabularyReplacer.h"

namespace corvane {

namespace {
const Logger logger(LogCategory::meetings);
}

std::function<std::string(const std::string&)> currentVocabulary(std::function<std::vector<VocabularyEntry>()> entries)
{
    return [entries = std::move(entries)](const std::string& text) {
        std::vector<VocabularyEntry> all;
        try {
            // Assigned only on success, so a throw leaves `all` empty.
            all = entries();
        } catch (const std::exception& e) {
            logger.error("Reading the vocabulary failed: %s", e.what());
        }
        return VocabularyReplacer(all).apply(text);
    };
}

} // namespace corvane
