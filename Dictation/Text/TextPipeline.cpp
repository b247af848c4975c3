/*
 * Applies the text rules in a fixed order, then lets an optional model rework the result. The
 * rules' output is both the model's input and the fallback whenever its answer fails or is
 * rejected.
 */
#include "Dictation/Text/TextPipeline.h"

#include "Dictation/Text/FillerWords.h"
#include "Dictation/Text/Safeguards.h"
#include "Dictation/Text/SpokenPunctuation.h"

namespace corvane {

// Members are initialised in declaration order, so `language` is read for the punctuation flag
// before it is moved from.
TextPipeline::TextPipeline(const std::vector<VocabularyEntry>& entries, bool spokenPunctuation,
                           std::optional<Language> language)
    : replacer_(entries)
    , spokenPunctuation_(spokenPunctuation && (!language || language->code == "en"))
    , language_(std::move(language))
{
}

std::string TextPipeline::baseText(std::string_view transcript) const
{
    // Fillers go first, so that one removed from «new um line» leaves the command's words
    // adjacent.
    auto text = FillerWords::strip(transcript, language_);
    if (spokenPunctuation_) {
        text = SpokenPunctuation::apply(text);
    }
    return replacer_.apply(text);
}

// The coroutine uses `replacer_` after suspending, so the pipeline must outlive the awaitable.
asio::awaitable<PipelineResult> TextPipeline::run(std::string transcript, std::shared_ptr<CleanupModel> cleanup) const
{
    auto base = baseText(transcript);
    if (!cleanup) {
        co_return PipelineResult { base, base, std::nullopt };
    }
    std::optional<CleanupError> failure;
    std::string answer;
    try {
        // Made apart from the co_await: no argument temporary may live across the suspension.
        auto operation = cleanup->clean(base);
        answer = co_await std::move(operation);
    } catch (const CleanupError& error) {
        failure = error;
    } catch (...) {
        failure = CleanupError::badResponse();
    }
    if (failure) {
        co_return PipelineResult { base, base, failure };
    }
    if (!Safeguards::accepts(base, answer)) {
        co_return PipelineResult { base, base, std::nullopt };
    }
    // The model may have respelled vocabulary terms, hence the second pass.
    co_return PipelineResult { replacer_.apply(answer), base, std::nullopt };
}

} // namespace corvane
