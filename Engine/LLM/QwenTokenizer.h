#pragma once

#include "Engine/Tokenizers/ByteLevelBpe.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! The tokenizer the local model runs with: every lookup goes unchanged to `base`, but chats
//! are rendered here in ChatML rather than by a template shipped with the model.
struct QwenTokenizer {
    //! One chat message; "role" and "content" are read as text, other keys are ignored.
    using Message = nlohmann::json;

    const ByteLevelBpe base;

    std::vector<int> encode(const std::string& text, bool addSpecialTokens = true) const
    {
        return base.encode(text, addSpecialTokens);
    }
    std::string decode(const std::vector<int>& ids, bool skipSpecialTokens = false) const
    {
        return base.decode(ids, skipSpecialTokens);
    }
    std::optional<int> tokenToID(const std::string& token) const { return base.tokenToID(token); }
    std::optional<std::string> idToToken(int id) const { return base.idToToken(id); }
    const std::optional<std::string>& bosToken() const { return base.bosToken(); }
    const std::optional<std::string>& eosToken() const { return base.eosToken(); }
    const std::optional<std::string>& unknownToken() const { return base.unknownToken(); }

    //! The ids of `messages` in ChatML: each as "<|im_start|>" role "\n" content
    //! "<|im_end|>\n" (a missing or non-text role or content is empty), in order and with
    //! nothing between them, then the assistant prefix "<|im_start|>assistant\n"; encoded
    //! without added special tokens.
    std::vector<int> applyChatTemplate(const std::vector<Message>& messages) const;

    //! The text `applyChatTemplate` encodes.
    static std::string render(const std::vector<Message>& messages);
};

} // namespace corvane
