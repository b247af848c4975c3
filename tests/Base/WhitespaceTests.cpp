/*
 * Checks how splitAtWhitespace treats runs of whitespace, a limit and empty input, with empty
 * pieces dropped or kept.
 */
#include "Base/Whitespace.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(Whitespace, SplitterKeepsEmptyPiecesAndTheRestWhenAsked)
{
    EXPECT_EQ(splitAtWhitespace("  one\ttwo\n"), (std::vector<std::string_view> { "one", "two" }));
    EXPECT_EQ(splitAtWhitespace("a  b", SIZE_MAX, false), (std::vector<std::string_view> { "a", "", "b" }));
    // The limit counts splits, not pieces, so one split leaves the rest whole.
    EXPECT_EQ(splitAtWhitespace("a b c d", 1), (std::vector<std::string_view> { "a", "b c d" }));
    EXPECT_EQ(splitAtWhitespace("", SIZE_MAX, false), (std::vector<std::string_view> { "" }));
    EXPECT_TRUE(splitAtWhitespace("").empty());
}
