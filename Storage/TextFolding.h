#pragma once

#include <string>
#include <string_view>
#include <vector>

//! Text comparison that ignores case, diacritics and character width, with no locale: the
//! folding behind meeting search and the SQL function `fold`.
namespace corvane::TextFolding {

//! `text` (UTF-8) folded: full-width and half-width forms to their ordinary width, Unicode
//! case folding, canonical decomposition with the combining marks removed, recomposed.
//! Invalid UTF-8 is read with replacement characters.
std::string fold(std::string_view text);

//! True when `word` contains a character of a script written without spaces between words
//! (ideographs, kana, half-width katakana, Thai, Lao, Khmer, Myanmar); false when empty.
bool usesUnspacedScript(std::string_view word);

//! The words of a search query: split at Unicode white space, then trimmed at both ends of
//! every character that is not a letter, a mark or a number; empty pieces dropped.
std::vector<std::string> searchWords(std::string_view query);

} // namespace corvane::TextFolding
