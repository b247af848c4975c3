/*
 * Checks, by a table of inputs, that strip() cuts one thinking block and trims the ends of what is
 * left. An opening tag without a close takes the rest of the text with it, and a second block
 * stays.
 */
#include "Engine/Generation/ThinkingStripper.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(ThinkingStripper, RemovesTheFirstThinkingBlockAndTrims)
{
    // A closing tag counts only after an opening one, and spaces on both sides of a cut block stay
    // as they were.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        { "<think>weighing it up</think>  The meeting is on Thursday.", "The meeting is on Thursday." },
        { "Word <think>and the rest is lost", "Word" },
        { "  plain text\n", "plain text" },
        { "<think>a</think>one <think>b</think> two", "one <think>b</think> two" },
        { "before <think>x</think> after", "before  after" },
        { "<think>\nonly thinking\n</think>\n\n", "" },
        { "</think> stray close <think>", "</think> stray close" },
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThinkingStripper::strip(c.input), c.expected) << c.input;
    }
}
