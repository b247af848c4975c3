#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

//! `bytes` as valid UTF-8: every malformed or truncated sequence becomes U+FFFD.
std::string lossy(std::string_view bytes);

//! The length of the longest prefix of `bytes` that does not end inside an unfinished
//! multi-byte sequence: what a stream may emit now without splitting a character.
std::size_t completePrefix(std::string_view bytes);

//! Appends the UTF-8 encoding of `codepoint`.
void append(std::string& out, char32_t codepoint);

} // namespace corvane::utf8
