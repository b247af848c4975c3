#pragma once

#include "Engine/Generation/CleanupPrompt.h"

#include <string>
#include <string_view>

namespace corvane {

//! `text` without the Unicode whitespace (line breaks included) at either end.
inline std::string trimWhitespace(std::string_view text)
{
    const auto words = splitAtWhitespace(text);
    if (words.empty()) {
        return {};
    }
    const char* begin = words.front().data();
    const char* end = words.back().data() + words.back().size();
    return std::string(begin, end);
}

} // namespace corvane
