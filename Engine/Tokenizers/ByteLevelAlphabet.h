#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::ByteLevelAlphabet {

//! Each byte of `bytes` as its printable stand-in character (UTF-8): printable Latin-1
//! bytes stand for themselves, the other 68 bytes for U+0100 onwards, so that a byte-level
//! vocabulary never holds a space or a control character.
std::string encode(std::string_view bytes);

//! The bytes behind the stand-in characters of `text`; nothing when a character of it is
//! not in the alphabet.
std::optional<std::string> decode(std::string_view text);

} // namespace corvane::ByteLevelAlphabet
