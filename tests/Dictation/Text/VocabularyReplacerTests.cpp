/*
 * Checks how vocabulary entries replace what the recogniser heard with the term the user wants.
 * The constructor turns entries into an ordered list of rules, and apply runs them one after
 * another over the text. Matching ignores case and respects word boundaries, and both sides of a
 * rule are taken literally.
 */
#include "Dictation/Text/VocabularyReplacer.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

VocabularyEntry entry(std::string term, std::string soundsLike)
{
    return VocabularyEntry { std::nullopt, std::move(term), std::move(soundsLike) };
}

TEST(VocabularyReplacer, ReplacesWholeWordsInAnyCaseByTheTermAsWritten)
{
    // A neighbouring letter or digit, accented letters included, blocks a match, so "clawed2" and
    // "éclawed" stay. An apostrophe does not, so "clawed's" becomes "Claude's".
    const VocabularyReplacer claude({ entry("Claude", "clawed") });
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        { "ask clawed", "ask Claude" },
        { "clawed's idea", "Claude's idea" },
        { "CLAWED and Clawed", "Claude and Claude" },
        { "clawedly reclawed clawed2 2clawed", "clawedly reclawed clawed2 2clawed" },
        { "(clawed), clawed.", "(Claude), Claude." },
        { "éclawed clawedé", "éclawed clawedé" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(claude.apply(c.input), c.expected);
    }
}

TEST(VocabularyReplacer, BuildsRulesLongestFirstAndSkipsBlankOnes)
{
    // Spoken forms are trimmed at both ends, and one that is blank after trimming yields no rule.
    // The rest are sorted by length, here 14, 8 and 3 characters, whatever the order of the
    // entries.
    const VocabularyReplacer replacer({
        entry("New York", "new york"),
        entry("ignored", " \t "),
        entry("NYT", "  new york times\t"),
        entry("line", "a\nb"),
    });
    const std::vector<VocabularyReplacer::Rule> expected {
        { "new york times", "NYT" }, { "new york", "New York" }, { "a\nb", "line" } };
    EXPECT_EQ(replacer.rules(), expected);
    EXPECT_EQ(replacer.apply("the new york times in new york"), "the NYT in New York");
    // White space inside a phrase is matched exactly, so two spaces do not match one.
    EXPECT_EQ(replacer.apply("new  york"), "new  york");
    EXPECT_EQ(replacer.apply("a\nb"), "line");
}

TEST(VocabularyReplacer, LaterRulesSeeEarlierOutput)
{
    // The entries are listed against the order they run in: the longer "a b c" goes first and
    // gives "x", which the second rule then turns into "y".
    const VocabularyReplacer replacer({ entry("y", "x"), entry("x", "a b c") });
    EXPECT_EQ(replacer.apply("a b c"), "y");
}

TEST(VocabularyReplacer, TreatsRegexSyntaxAndTemplatesAsPlainText)
{
    // The terms need as much care as the spoken forms: "$1\\0" would read as a group reference in
    // a replacement template, and "\\E" would end a quoted stretch in a pattern.
    const VocabularyReplacer replacer({
        entry("C$", "see dollar"),
        entry("$1\\0", "group"),
        entry("dot", "a.b"),
        entry("star", "x*(y"),
        entry("Q", "\\E[q]"),
    });
    EXPECT_EQ(replacer.apply("see dollar"), "C$");
    EXPECT_EQ(replacer.apply("group here"), "$1\\0 here");
    EXPECT_EQ(replacer.apply("a.b axb"), "dot axb");
    EXPECT_EQ(replacer.apply("x*(y xxy"), "star xxy");
    EXPECT_EQ(replacer.apply("\\E[q] q"), "Q q");
    EXPECT_EQ(VocabularyReplacer({}).apply("unchanged text"), "unchanged text");
}

TEST(VocabularyReplacer, WorksInScriptsWithoutSpaces)
{
    // In Japanese every neighbour is a letter, so a phrase inside a sentence is not a whole word.
    const VocabularyReplacer replacer({ entry("東京", "とうきょう") });
    // Brackets and the ends of the text count as boundaries, kana do not.
    EXPECT_EQ(replacer.apply("とうきょう"), "東京");
    EXPECT_EQ(replacer.apply("「とうきょう」へ"), "「東京」へ");
    EXPECT_EQ(replacer.apply("わたしはとうきょうにいく"), "わたしはとうきょうにいく");
}

} // namespace
} // namespace corvane
