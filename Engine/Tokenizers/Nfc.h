#pragma once

#include <string>
#include <string_view>

namespace corvane {

//! `text` (valid UTF-8) in Unicode normalization form C, as tokenizers with an "NFC"
//! normalizer expect before they split.
std::string nfc(std::string_view text);

} // namespace corvane
