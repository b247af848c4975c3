#pragma once

#include "Dictation/Text/PipelineResult.h"
#include "Dictation/Text/VocabularyReplacer.h"
#include "Engine/Generation/LanguageModel.h"
#include "Engine/Speech/Language.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! Turns the raw transcript of one dictation into the text that is typed: fillers out,
//! spoken punctuation, the vocabulary, an optional cleanup kept only when the safeguards
//! accept it, and the vocabulary once more. It never fails. Holds no shared state.
class TextPipeline {
public:
    //! Spoken punctuation applies only when the setting is on and `language` is absent
    //! (automatic) or English.
    TextPipeline(const std::vector<VocabularyEntry>& entries, bool spokenPunctuation, std::optional<Language> language);

    //! Runs the rules on `transcript`, and `cleanup` on their result when one is given. A
    //! cleanup error comes back in the result (any error that is not a `CleanupError`,
    //! cancellation included, as `badResponse`), with the uncleaned text.
    asio::awaitable<PipelineResult> run(std::string transcript, std::shared_ptr<CleanupModel> cleanup) const;

    //! The rules without cleanup: what `run` hands a cleanup model.
    std::string baseText(std::string_view transcript) const;

    bool spokenPunctuation() const { return spokenPunctuation_; }

private:
    VocabularyReplacer replacer_;
    bool spokenPunctuation_;
    std::optional<Language> language_;
};

} // namespace corvane
