/*
 * Tests the decisions taken on a decoded window from its figures and text alone, with no model:
 * whether to decode it again and whether to skip it as silence. Results are built by hand, and the
 * default options supply the thresholds.
 */
#include "Engine/Speech/Whisper/WhisperWindowResult.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Leaves the text empty, which does not count as silence by itself, so the figures decide unless a
// test sets a text.
WhisperWindowResult window(float compression, float average, float first, float noSpeech)
{
    WhisperWindowResult result;
    result.tokens = { 1, 2, 3 };
    result.compressionRatio = compression;
    result.averageLogProb = average;
    result.firstTokenLogProb = first;
    result.noSpeechProb = noSpeech;
    return result;
}

} // namespace

TEST(WhisperFallback, RepetitiveTextCompressesFarBetterThanASentence)
{
    std::string loop;
    for (int i = 0; i < 20; ++i) loop += " Thank you for watching.";
    EXPECT_GT(compressionRatio(loop), 2.4f);
    EXPECT_LT(compressionRatio(" The quick brown fox jumps over the lazy dog."), 2.4f);
    // Empty text gives 0, which stays below the retry threshold.
    EXPECT_EQ(compressionRatio(""), 0.0f);
}

TEST(WhisperFallback, DecidesRetriesAndSilenceFromTheWindowsFigures)
{
    const WhisperDecodingOptions options;
    struct Case {
        const char* name;
        WhisperWindowResult result;
        bool fallback;
        bool silent;
    };
    // Silence needs both a high no-speech figure and a poor average: 0.7 with -1.4 is skipped, 0.7
    // with -0.5 is kept. Silence also overrides the retry that a compression of 3.0 would cause.
    // The last row sits exactly on the limits, so the comparisons must be strict.
    const std::vector<Case> cases {
        { "confident speech", window(1.4f, -0.3f, -0.1f, 0.01f), false, false },
        { "a repetitive loop", window(3.1f, -0.2f, -0.1f, 0.05f), true, false },
        { "unlikely on average", window(1.5f, -1.2f, -0.1f, 0.05f), true, false },
        { "an unlikely first token", window(1.5f, -0.4f, -1.6f, 0.05f), true, false },
        { "silence that decodes poorly is skipped", window(3.0f, -1.4f, -2.0f, 0.7f), false, true },
        { "likely silence but confidently decoded keeps its text", window(1.2f, -0.5f, -0.2f, 0.7f), false, false },
        { "at the thresholds nothing triggers", window(2.4f, -1.0f, -1.5f, 0.6f), false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(needsFallback(c.result, options), c.fallback) << c.name;
        EXPECT_EQ(isSilentWindow(c.result, options), c.silent) << c.name;
    }
}

TEST(WhisperFallback, AWindowOfOnlyANonSpeechAnnotationIsSilent)
{
    const WhisperDecodingOptions options;
    for (const char* text : { " [BLANK_AUDIO]", "(music)\n", " [ Silence ] " }) {
        // These figures trigger nothing, so only the text can make the window silent.
        auto result = window(1.0f, -0.2f, -0.1f, 0.1f);
        result.text = text;
        EXPECT_TRUE(isSilentWindow(result, options)) << text;
    }
    // The last text starts and ends with brackets but has a word between them, so checking only
    // its ends would not be enough.
    for (const char* text : { " Hello [laughs] there", " [laughs] Hello (quietly)", "", " (a) and (b)" }) {
        auto result = window(1.0f, -0.2f, -0.1f, 0.1f);
        result.text = text;
        EXPECT_FALSE(isSilentWindow(result, options)) << text;
    }
}
