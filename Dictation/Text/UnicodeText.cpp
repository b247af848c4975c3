/*
 * Converts between UTF-8 and code points and offers the character tests and token helpers that
 * work on code points. Case changes go through ICU's UTF-16 strings and back, so the units must be
 * regrouped on return. Results are new strings, except for the view that trimming returns.
 */
#include "Dictation/Text/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvane::text {

namespace {

icu::UnicodeString toIcu(std::u32string_view text)
{
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                         static_cast<std::int32_t>(text.size()));
}

std::u32string fromIcu(const icu::UnicodeString& text)
{
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.length()));
    // A code point above U+FFFF takes two UTF-16 units: the index moves by 2 for U+1F600 and by 1
    // for «a». The reserved length is therefore an upper bound.
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

} // namespace

std::u32string decode(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // The macro advances `i` itself, past the whole sequence it read.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string encode(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        std::uint8_t buffer[4];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
        // Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD.
        if (error) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
    }
    return out;
}

std::u32string lowered(std::u32string_view text)
{
    auto value = toIcu(text);
    // The root locale keeps «I» lower-casing to «i» even on a Turkish system, so keys compare the
    // same everywhere.
    value.toLower(icu::Locale::getRoot());
    return fromIcu(value);
}

std::u32string uppered(std::u32string_view text)
{
    auto value = toIcu(text);
    value.toUpper(icu::Locale::getRoot());
    return fromIcu(value);
}

bool isLetterOrNumber(char32_t c)
{
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isLetter(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool isUpper(char32_t c)
{
    // Tests the Uppercase property, which is wider than the Lu category: the Roman numeral U+2160
    // passes too.
    return u_isUUppercase(static_cast<UChar32>(c));
}

std::u32string capitalizedFirst(std::u32string_view token)
{
    if (token.empty()) {
        return {};
    }
    // Upper-casing can lengthen the text: «ß» becomes «SS», so the result may have more characters
    // than the token.
    auto out = uppered(token.substr(0, 1));
    out.append(token.substr(1));
    return out;
}

std::vector<std::u32string> splitAtSpaces(std::u32string_view text)
{
    std::vector<std::u32string> tokens;
    std::size_t start = 0;
    // With a space at the end, `start` reaches `text.size()`; the last piece is then empty and
    // dropped. «a  b » gives «a» and «b».
    while (start <= text.size()) {
        const auto end = text.find(U' ', start);
        const auto piece = text.substr(start, end == std::u32string_view::npos ? std::u32string_view::npos : end - start);
        if (!piece.empty()) {
            tokens.emplace_back(piece);
        }
        if (end == std::u32string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return tokens;
}

// The result points into `text`, which must outlive it. For «.hi,» with both marks in the set,
// first is 1 and last is 2, giving two characters.
std::u32string_view trimmed(std::u32string_view text, std::u32string_view set)
{
    const auto first = text.find_first_not_of(set);
    if (first == std::u32string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::u32string joinedWithSpaces(const std::vector<std::u32string>& tokens)
{
    std::u32string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) {
            out.push_back(U' ');
        }
        out += tokens[i];
    }
    return out;
}

} // namespace corvane::text
