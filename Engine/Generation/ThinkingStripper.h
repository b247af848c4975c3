#pragma once

#include <string>
#include <string_view>

namespace corvane::ThinkingStripper {

//! `text` without its first thinking block: the part before the first "<think>", then
//! whatever follows the next "</think>" (nothing when the block is never closed), trimmed
//! of whitespace and line breaks at both ends. Later blocks stay.
std::string strip(std::string_view text);

} // namespace corvane::ThinkingStripper
