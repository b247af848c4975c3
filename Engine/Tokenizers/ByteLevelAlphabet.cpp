/*
 * Maps bytes to printable characters and back through one pair of tables, built on first use and
 * only read afterwards. encode looks up each byte directly; decode walks the UTF-8 characters and
 * reverses the lookup, giving up at the first character outside the alphabet.
 */
#include "Engine/Tokenizers/ByteLevelAlphabet.h"

#include "Engine/Tokenizers/Utf8.h"

#include <array>
#include <unordered_map>

namespace corvane::ByteLevelAlphabet {

namespace {

struct Tables {
    std::array<std::string, 256> toText;
    std::unordered_map<char32_t, unsigned char> toByte;

    Tables()
    {
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            const char32_t c = printable ? char32_t(b) : next++;
            utf8::append(toText[b], c);
            toByte[c] = static_cast<unsigned char>(b);
        }
    }
};

const Tables& tables()
{
    // A function-local static is initialized once even when several threads arrive together.
    static const Tables shared;
    return shared;
}

//! Decodes one UTF-8 character at `i` (the text is valid UTF-8) and advances `i`.
char32_t nextCodepoint(std::string_view s, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k < length && i + k < s.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += length;
    return c;
}

} // namespace

std::string encode(std::string_view bytes)
{
    const auto& t = tables();
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += t.toText[b];
    }
    return out;
}

std::optional<std::string> decode(std::string_view text)
{
    const auto& t = tables();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto found = t.toByte.find(nextCodepoint(text, i));
        if (found == t.toByte.end()) {
            return std::nullopt;
        }
        out += static_cast<char>(found->second);
    }
    return out;
}

} // namespace corvane::ByteLevelAlphabet
