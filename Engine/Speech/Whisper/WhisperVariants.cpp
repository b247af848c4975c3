/*
 * Maps a variant name to the hub repository that holds its files through a fixed table, and lists
 * the file names to take, which are the same for every variant.
 */
#include "Engine/Speech/Whisper/WhisperVariants.h"

#include <map>

namespace corvane {

// The match is exact: a short name such as "tiny" gives nullopt.
std::optional<std::string> WhisperVariants::repository(const std::string& variant)
{
    static const std::map<std::string, std::string> table {
        { "openai_whisper-large-v3-v20240930_turbo", "openai/whisper-large-v3-turbo" },
        { "openai_whisper-small", "openai/whisper-small" },
        { "openai_whisper-base", "openai/whisper-base" },
        { "openai_whisper-tiny", "openai/whisper-tiny" },
    };
    auto found = table.find(variant);
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The list is static, so the returned reference stays valid between calls.
const std::vector<std::string>& WhisperVariants::files()
{
    static const std::vector<std::string> names { "config.json",       "model.safetensors", "vocab.json",
                                                  "added_tokens.json", "merges.txt",        "generation_config.json",
                                                  "preprocessor_config.json" };
    return names;
}

} // namespace corvane
