/*
 * Checks which of two speech models is chosen for a language, and the folder each of them uses
 * under the models path.
 */
#include "UI/App/SpeechModels.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(SpeechModels, TheRouterSendsAutomaticAndParakeetLanguagesToParakeetAndTheRestToWhisper)
{
    const AppPaths paths("/tmp/corvane-speech-models-test");
    const auto models = SpeechModels::make(paths);
    EXPECT_EQ(models.parakeet->directory(), paths.models() / "parakeetV3");
    EXPECT_EQ(models.whisper->directory(), paths.models() / "whisper");
    // No language stands for automatic detection. Codes are matched exactly: "en" goes to
    // parakeet, while "EN" and "en-US" go to whisper.
    const std::vector<std::pair<std::optional<Language>, std::shared_ptr<SpeechModel>>> cases {
        { std::nullopt, models.parakeet },       { Language { "en" }, models.parakeet },
        { Language { "de" }, models.parakeet },  { Language { "uk" }, models.parakeet },
        { Language { "ja" }, models.whisper },   { Language { "ca" }, models.whisper },
        { Language { "EN" }, models.whisper },   { Language { "en-US" }, models.whisper },
    };
    for (const auto& [language, model] : cases) {
        // Compares shared pointers, so the router must hand out the very instance held in
        // `models`, not an equal one.
        EXPECT_EQ(models.forLanguage(language), model) << (language ? language->code : "automatic");
    }
    EXPECT_EQ(models.forLanguage(std::nullopt)->modelName(), "parakeet-v3");
}
