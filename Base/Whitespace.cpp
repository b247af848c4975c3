#include "Base/Whitespace.h"

namespace corvane {

namespace {

//! Decodes the UTF-8 sequence at `i`; returns the code point and advances `i`. Bytes
//! that are not valid UTF-8 count as one character each and are never whitespace.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

//! The Unicode White_Space property.
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::vector<std::string_view> splitAtWhitespace(std::string_view text, std::size_t maxSplits, bool omittingEmpty)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    std::size_t splits = 0;
    while (i < text.size() && splits < maxSplits) {
        const std::size_t at = i;
        if (!isWhiteSpace(nextCodePoint(text, i))) {
            continue;
        }
        if (!omittingEmpty || at > start) {
            pieces.push_back(text.substr(start, at - start));
            ++splits;
        }
        start = i;
    }
    if (!omittingEmpty || start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

} // namespace corvane
