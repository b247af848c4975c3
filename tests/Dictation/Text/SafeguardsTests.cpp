#include "Dictation/Text/Safeguards.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Safeguards, AcceptsOnlyAnswersThatKeepTheDictatedWords)
{
    const struct {
        const char* input;
        const char* cleaned;
        bool accepted;
    } cases[] = {
        { "hello there", "", false },
        { "", "Hello.", false },
        { "um hello there", "Hello there.", true },
        // One new word in seven passes; six of nine kept (67%) does not.
        { "please send the report to the whole team today", "Please send the report to everyone today.", false },
        { "one two three four five", "one two three four five six", true },
        // Exactly 20% new (1 of 5) passes; 2 of 9 (22%) does not.
        { "alpha beta gamma delta", "alpha beta gamma delta epsilon", true },
        { "a b c d e f g", "a b c d e f g x y", false },
        // Exactly 80% kept (4 of 5) passes; 3 of 4 (75%) does not.
        { "red green blue cyan pink", "red green blue cyan", true },
        { "red green blue cyan", "red green blue", false },
        // Multisets: a word dictated once is matched once.
        { "go now", "go go now", false },
        // Hesitations need not survive; other dropped words count.
        { "uh hmm mm er ah erm um yes", "Yes.", true },
        { "ok", "ok,", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.cleaned);
        EXPECT_EQ(Safeguards::accepts(c.input, c.cleaned), c.accepted);
    }
}

TEST(Safeguards, RejectsAnAnswerInAnotherLanguage)
{
    // Same words, so steps 3 and 4 pass; the language test decides.
    const char* english = "we will meet at the station tomorrow morning";
    EXPECT_TRUE(Safeguards::accepts(english, "We will meet at the station tomorrow morning."));
    const char* frenchInput = "nous allons nous retrouver à la gare demain matin";
    EXPECT_TRUE(Safeguards::accepts(frenchInput, "Nous allons nous retrouver à la gare demain matin."));
    // A French answer built from the words of a mixed dictation: the dominant languages differ.
    const char* mixed = "the station tomorrow nous allons nous retrouver à la gare demain matin please";
    EXPECT_FALSE(Safeguards::accepts(mixed, "Nous allons nous retrouver à la gare demain matin the station"));
}

} // namespace
} // namespace corvane
