#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! The Whisper variants the recogniser can run, each with the hub repository whose files
//! (transformers layout: config.json, model.safetensors, vocab.json, added_tokens.json)
//! the loader reads.
struct WhisperVariants {
    //! The variant users get: large-v3 turbo.
    static constexpr const char* defaultVariant = "openai_whisper-large-v3-v20240930_turbo";

    //! The repository of a variant ("owner/name"); absent for an unknown variant.
    static std::optional<std::string> repository(const std::string& variant);

    //! The files a variant's download takes from its repository.
    static const std::vector<std::string>& files();
};

} // namespace corvane
