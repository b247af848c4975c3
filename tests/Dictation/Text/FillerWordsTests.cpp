/*
 * Pins how hesitation words leave a dictated text under three language settings: English, German
 * and none given. English input is stripped and its spacing, commas and capitals are mended, while
 * German input comes back as it was. Without a language, the stripped text replaces the input if
 * it reads as English.
 */
#include "Dictation/Text/FillerWords.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(FillerWords, RemovesFillersAndMendsTheirSurroundingsInEnglish)
{
    // A capital moves on to the word that takes the filler's place: "Um, so we go" gives "So we
    // go", but "iPhone" keeps its own spelling. "UM" in capitals, "uh huh", "uh oh" and an "um"
    // right after a line break are left in place.
    const Case cases[] = {
        { "", "" },
        { "   ", "" },
        { "um", "" },
        { "So, um, we should, uh. Go.", "So, we should. Go." },
        { "Um, so we go", "So we go" },
        { "um, so we go", "so we go" },
        { "Um, uh, okay", "Okay" },
        { "UM, that is loud", "UM, that is loud" },
        { "uh huh that works", "uh huh that works" },
        { "uh oh", "uh oh" },
        { "We went, uh.", "We went." },
        { "We went, uh... home", "We went, home" },
        { "It is, um, fine", "It is fine" },
        { "I, um, think so", "I think so" },
        { "Done. Um, next", "Done. Next" },
        { "Done. Um, iPhone", "Done. iPhone" },
        { "Hello  world", "Hello world" },
        { "we’re, erm, close", "we’re close" },
        { "line one\num two", "line one\num two" },
    };
    for (const auto& c : cases) {
        // A failed comparison prints the result and the expected text but not the input, so the
        // trace adds it.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(FillerWords::strip(c.input, Language { "en" }), c.expected);
    }
}

TEST(FillerWords, LeavesOtherLanguagesAlone)
{
    EXPECT_EQ(FillerWords::strip("er sagt um neun", Language { "de" }), "er sagt um neun");
    // The double space survives, which shows that the spacing repair is skipped along with the
    // filler removal.
    EXPECT_EQ(FillerWords::strip("er  sagt", Language { "de" }), "er  sagt");
}

TEST(FillerWords, AutomaticLanguageKeepsTheResultOnlyWhenItReadsAsEnglish)
{
    const Case cases[] = {
        // English after removal: used.
        { "So, um, we should, uh. Go.", "So, we should. Go." },
        { "Um, I think we should meet tomorrow", "I think we should meet tomorrow" },
        // Nothing left to detect: the input comes back unchanged, double spaces included.
        { "um", "um" },
        { "   ", "   " },
        // Not English: unchanged.
        { "er  sagt um neun Uhr dass er kommt", "er  sagt um neun Uhr dass er kommt" },
        // Only the spacing changed: that is a change too, and French keeps its input.
        { "Bonjour  tout le monde", "Bonjour  tout le monde" },
        { "Hello  there my friend", "Hello there my friend" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(FillerWords::strip(c.input, std::nullopt), c.expected);
    }
}

} // namespace
} // namespace corvane
