/*
 * Pins how spoken commands such as "comma" or "new line" turn into marks and breaks, and how the
 * text around them is spaced and capitalised.
 */
#include "Dictation/Text/SpokenPunctuation.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SpokenPunctuation, TurnsCommandsIntoMarksAndCapitalisesSentences)
{
    // A command absorbs punctuation next to it: "Hello, period" and "Hello... period" both give
    // "Hello.". Marks that come from two commands both stay, so "period period" gives "..".
    // "question" without "mark" is an ordinary word.
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "hello world", "Hello world" },
        { "see you tomorrow period new line thanks", "See you tomorrow.\nThanks" },
        { "hello comma world period how are you question mark", "Hello, world. How are you?" },
        { "new paragraph thanks", "\n\nThanks" },
        { "period hello", ". Hello" },
        { "the question is", "The question is" },
        { "wait comma, please", "Wait, please" },
        { "Hello... period", "Hello." },
        { "Hello, period", "Hello." },
        { "stop Period. go", "Stop. Go" },
        { "great exclamation point colon next", "Great!: next" },
        { "period period", ".." },
        { "new line new line ok", "\n\nOk" },
        { "one   two", "One two" },
        { "keep\nbreak here", "Keep\nbreak here" },
        { "say question", "Say question" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SpokenPunctuation::apply(c.input), c.expected);
    }
}

} // namespace
} // namespace corvane
