#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

//! The code points of UTF-8 `text`; an invalid byte becomes U+FFFD.
std::u32string decode(std::string_view text);
//! UTF-8 of code points.
std::string encode(std::u32string_view text);

//! Full Unicode lower and upper case, independent of the user's locale.
std::u32string lowered(std::u32string_view text);
std::u32string uppered(std::u32string_view text);

//! True for a code point of the Unicode letter (L*) or number (N*) categories.
bool isLetterOrNumber(char32_t c);
//! True for a letter (L*).
bool isLetter(char32_t c);
//! True for an upper-case letter.
bool isUpper(char32_t c);

//! `token` with its first character in upper case and the rest unchanged.
std::u32string capitalizedFirst(std::u32string_view token);

//! Splits at the space character U+0020 only, dropping empty pieces.
std::vector<std::u32string> splitAtSpaces(std::u32string_view text);

//! `text` with every character of `set` removed from both ends.
std::u32string_view trimmed(std::u32string_view text, std::u32string_view set);

//! Joins with single spaces.
std::u32string joinedWithSpaces(const std::vector<std::u32string>& tokens);

} // namespace corvane::text
