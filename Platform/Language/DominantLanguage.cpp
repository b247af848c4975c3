#include "Platform/Language/DominantLanguage.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

// The detector's public header uses FILE without including its declaration.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

namespace corvane {

namespace {

//! True when `text` holds at least one letter; false for invalid UTF-8 too.
bool hasLetter(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
        if (u_isalpha(c)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> DominantLanguage::of(std::string_view text)
{
    if (text.empty() || !hasLetter(text)) {
        return std::nullopt;
    }
    bool reliable = false;
    int validPrefix = 0;
    const auto language = CLD2::DetectLanguageCheckUTF8(text.data(), static_cast<int>(text.size()), true, &reliable,
                                                        &validPrefix);
    if (language == CLD2::UNKNOWN_LANGUAGE) {
        return std::nullopt;
    }
    const char* code = CLD2::LanguageCode(language);
    if (code == nullptr || *code == '\0') {
        return std::nullopt;
    }
    return std::string(code);
}

} // namespace corvane
