#pragma once

#include "Engine/LLM/QwenTokenizer.h"
#include "Engine/Hub/HubClient.h"

#include <filesystem>

namespace corvane {

//! Builds the tokenizer of a downloaded model for the runtime.
struct QwenTokenizerLoader {
    //! The client of the model being loaded; its download base holds the model's folder.
    const HubClient hub;

    //! The tokenizer of `modelFolder` (its tokenizer.json and tokenizer_config.json, as
    //! `hub` downloaded them). Throws TokenizerError unchanged.
    QwenTokenizer load(const std::filesystem::path& modelFolder) const
    {
        return QwenTokenizer { ByteLevelBpe::fromFolder(modelFolder) };
    }
};

} // namespace corvane
