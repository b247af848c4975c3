#include "Dictation/Text/VocabularyReplacer.h"

#include "Dictation/Text/UnicodeText.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <unicode/uchar.h>

namespace corvane {

namespace {

//! Spaces and tabs (Foundation's `whitespaces`: the Zs category and U+0009).
bool isInlineWhitespace(char32_t c)
{
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmedInline(std::string_view value)
{
    const auto chars = text::decode(value);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && isInlineWhitespace(chars[first])) {
        ++first;
    }
    while (last > first && isInlineWhitespace(chars[last - 1])) {
        --last;
    }
    return text::encode(std::u32string_view(chars).substr(first, last - first));
}

//! Every ASCII character other than a letter or a digit is quoted with a backslash, which
//! PCRE2 always reads as that character itself; everything else is literal already.
std::string escapedPattern(std::string_view phrase)
{
    std::string out;
    for (char c : phrase) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (byte < 0x80 && !alnum) {
            if (byte < 0x20) {
                // Control characters (a line break in a phrase) as a hexadecimal escape.
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\x{";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
                out += '}';
                continue;
            }
            out += '\\';
        }
        out += c;
    }
    return out;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

//! `text` with every match of `rule` replaced; unchanged when the pattern can't compile
//! or matching fails.
std::string replaceAll(const std::string& text, const VocabularyReplacer::Rule& rule)
{
    const auto pattern = "(?<![\\p{L}\\p{N}])" + escapedPattern(rule.from) + "(?![\\p{L}\\p{N}])";
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                                pattern.size(),
                                                                PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS
                                                                    | PCRE2_MATCH_INVALID_UTF,
                                                                &errorCode, &errorOffset, nullptr));
    if (!code) {
        return text;
    }
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    std::string out;
    PCRE2_SIZE start = 0;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (start <= text.size()) {
        const int rc = pcre2_match(code.get(), subject, text.size(), start, 0, match.get(), nullptr);
        if (rc < 0) {
            break;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
        out.append(text, start, ovector[0] - start);
        out += rule.to;
        if (ovector[1] == ovector[0]) {
            // Not reachable with a non-empty phrase; guards against an endless loop.
            break;
        }
        start = ovector[1];
    }
    if (start <= text.size()) {
        out.append(text, start, std::string::npos);
    }
    return out;
}

} // namespace

VocabularyReplacer::VocabularyReplacer(const std::vector<VocabularyEntry>& entries)
{
    for (const auto& entry : entries) {
        auto from = trimmedInline(entry.soundsLike);
        if (!from.empty()) {
            rules_.push_back({ std::move(from), entry.term });
        }
    }
    std::stable_sort(rules_.begin(), rules_.end(), [](const Rule& a, const Rule& b) {
        return text::decode(a.from).size() > text::decode(b.from).size();
    });
}

std::string VocabularyReplacer::apply(std::string_view input) const
{
    std::string text(input);
    for (const auto& rule : rules_) {
        text = replaceAll(text, rule);
    }
    return text;
}

} // namespace corvane
