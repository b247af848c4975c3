/*
 * Runs transcripts through the pipeline with a scripted model in place of a real one, then checks
 * the word splitting on its own. Fillers, spoken punctuation and vocabulary are applied first, and
 * the outcome goes to the cleanup model if one is passed. A PipelineResult compares three things
 * in order: the final text, the text as it stood before cleanup, and an optional error.
 */
#include "Dictation/Text/TextMetrics.h"
#include "Dictation/Text/TextPipeline.h"

#include "tests/support/SyncAwait.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

//! A cleanup model that answers with a fixed text or throws, and records what it was given.
class ScriptedCleanup final : public CleanupModel {
public:
    // This constructor leaves error_ null, which is what makes clean answer with the text; the
    // other one makes it throw.
    explicit ScriptedCleanup(std::string answer) : answer_(std::move(answer)) {}
    explicit ScriptedCleanup(std::exception_ptr error) : error_(std::move(error)) {}

    CleanupProvider provider() const override { return CleanupProvider::local; }
    // Calls that arrive here are not recorded, so asked tells about clean alone.
    asio::awaitable<std::string> generate(GenerationRequest) override { co_return answer_; }
    asio::awaitable<std::string> clean(std::string text) override
    {
        // Recorded before the throw, so a failing call leaves its trace as well.
        asked.push_back(text);
        // clean is a coroutine, so the exception surfaces where the caller awaits the result, not
        // where it makes the call.
        if (error_) {
            std::rethrow_exception(error_);
        }
        co_return answer_;
    }

    std::vector<std::string> asked;

private:
    std::string answer_;
    std::exception_ptr error_;
};

// Blocks until the coroutine has finished, so a test can compare the result directly. Leaving out
// cleanup passes a null model, which means no cleanup step.
PipelineResult run(const TextPipeline& pipeline, std::string transcript, std::shared_ptr<CleanupModel> cleanup = {})
{
    return test::syncAwait(pipeline.run(std::move(transcript), std::move(cleanup)));
}

const std::vector<VocabularyEntry> claudeVocabulary { { std::nullopt, "Claude", "clawed" } };

TEST(TextPipeline, RunsFillersPunctuationAndVocabularyInOrder)
{
    const TextPipeline pipeline(claudeVocabulary, true, std::nullopt);
    // Step by step: "um" goes, "comma" and "period" become marks and the sentence gets its
    // capital, then "clawed" becomes "Claude".
    const auto result = run(pipeline, "um ask clawed comma then stop period");
    EXPECT_EQ(result, (PipelineResult { "Ask Claude, then stop.", "Ask Claude, then stop.", std::nullopt }));
}

TEST(TextPipeline, OtherLanguagesGetOnlyTheVocabulary)
{
    const TextPipeline german(claudeVocabulary, true, Language { "de" });
    // The flag passed in is true, but German turns spoken punctuation off. The test above shows
    // that it stays on when no language is given.
    EXPECT_FALSE(german.spokenPunctuation());
    EXPECT_EQ(run(german, "um frag clawed period").text, "um frag Claude period");
    EXPECT_TRUE(TextPipeline({}, true, Language { "en" }).spokenPunctuation());
    EXPECT_FALSE(TextPipeline({}, false, std::nullopt).spokenPunctuation());
}

TEST(TextPipeline, KeepsAnAcceptedCleanupAndReappliesTheVocabulary)
{
    const TextPipeline pipeline(claudeVocabulary, false, Language { "en" });
    auto model = std::make_shared<ScriptedCleanup>("Please ask clawed about the budget today.");
    const auto result = run(pipeline, "please ask clawed about the budget today", model);
    // The model sees the text with the vocabulary already applied. Its scripted answer brings
    // "clawed" back, so the final "Claude" below proves a second pass over the answer.
    EXPECT_EQ(model->asked, std::vector<std::string> { "please ask Claude about the budget today" });
    EXPECT_EQ(result, (PipelineResult { "Please ask Claude about the budget today.",
                                        "please ask Claude about the budget today", std::nullopt }));
}

TEST(TextPipeline, FallsBackToTheUncleanedTextWhenCleanupFailsOrIsRejected)
{
    const TextPipeline pipeline({}, false, Language { "en" });
    const std::string input = "please send the report to the whole team today";
    // A rejected answer is no error: it keeps six of the nine dictated words and is dropped
    // silently. A CleanupError reaches the result as thrown, while other exceptions, cancellation
    // included, are reported as badResponse.
    const struct {
        const char* name;
        std::shared_ptr<CleanupModel> model;
        std::optional<CleanupError> error;
    } cases[] = {
        { "rejected answer", std::make_shared<ScriptedCleanup>("Please send the report to everyone today."),
          std::nullopt },
        { "unauthorized",
          std::make_shared<ScriptedCleanup>(std::make_exception_ptr(CleanupError::unauthorized(CleanupProvider::claude))),
          CleanupError::unauthorized(CleanupProvider::claude) },
        { "other error", std::make_shared<ScriptedCleanup>(std::make_exception_ptr(std::runtime_error("boom"))),
          CleanupError::badResponse() },
        { "cancelled", std::make_shared<ScriptedCleanup>(std::make_exception_ptr(Cancelled())),
          CleanupError::badResponse() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In all four rows the dictated text appears twice, as the final and as the uncleaned
        // text, so a failed cleanup never costs the user any words.
        EXPECT_EQ(run(pipeline, input, c.model), (PipelineResult { input, input, c.error }));
    }
}

TEST(TextPipeline, EmptyTranscriptStillAsksTheModelAndRejectsAnEmptyAnswer)
{
    const TextPipeline pipeline({}, true, std::nullopt);
    auto model = std::make_shared<ScriptedCleanup>("");
    EXPECT_EQ(run(pipeline, "", model), (PipelineResult { "", "", std::nullopt }));
    // An empty transcript does not short-circuit the cleanup: the model is asked once, and its
    // empty answer is turned down without an error.
    EXPECT_EQ(model->asked.size(), 1u);
}

TEST(TextMetrics, SplitsAtEverythingButLettersNumbersAndApostrophes)
{
    using Words = std::vector<std::string>;
    // Words come out in lower case, beyond ASCII too, and a curly apostrophe becomes a straight
    // one, so "Don’t" and "don't" compare equal. A hyphen or a decimal point splits, which makes
    // two words of "3.5".
    const struct {
        const char* text;
        Words words;
    } cases[] = {
        { "Don’t stop", { "don't", "stop" } },
        { "e-mail", { "e", "mail" } },
        { "3.5", { "3", "5" } },
        { "?! ... —", {} },
        { "", {} },
        // The rule gives three words; an older example counted four.
        { "It’s 5 o'clock", { "it's", "5", "o'clock" } },
        { "ÜBER Straße", { "über", "straße" } },
        // A script without spaces is one word per run of letters.
        { "東京に行く。", { "東京に行く" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextMetrics::words(c.text), c.words);
        EXPECT_EQ(TextMetrics::wordCount(c.text), static_cast<int>(c.words.size()));
    }
}

} // namespace
} // namespace corvane
