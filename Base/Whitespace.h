#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! Splits `text` at Unicode White_Space characters. With `omittingEmpty`, runs of
//! separators and separators at either end give nothing. After `maxSplits` splits the rest,
//! separators included, is the last piece. The pieces are views into `text`.
std::vector<std::string_view> splitAtWhitespace(std::string_view text, std::size_t maxSplits = SIZE_MAX,
                                                bool omittingEmpty = true);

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
