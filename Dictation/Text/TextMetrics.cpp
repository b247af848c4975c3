/*
 * Lower-cases the whole text and cuts it in one scan that both the word list and the count go
 * through, so the two can't disagree.
 */
#include "Dictation/Text/TextMetrics.h"

#include "Dictation/Text/UnicodeText.h"

namespace corvane {

namespace {

std::vector<std::u32string> wordsOf(std::string_view text)
{
    auto lower = text::lowered(text::decode(text));
    std::vector<std::u32string> words;
    std::u32string current;
    for (char32_t c : lower) {
        if (c == U'\u2019') {
            c = U'\'';
        }
        if (c == U'\'' || text::isLetterOrNumber(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // The move leaves `current` in an unspecified state; clearing it makes it usable for
            // the next word.
            current.clear();
        }
    }
    // A word that runs to the end of the text has no separator after it to store it.
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

} // namespace

std::vector<std::string> TextMetrics::words(std::string_view text)
{
    std::vector<std::string> out;
    for (const auto& word : wordsOf(text)) {
        out.push_back(text::encode(word));
    }
    return out;
}

int TextMetrics::wordCount(std::string_view text)
{
    return static_cast<int>(wordsOf(text).size());
}

} // namespace corvane
