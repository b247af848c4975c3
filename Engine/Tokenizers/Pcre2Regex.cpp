/*
 * Wraps one compiled PCRE2 pattern and lists its matches in a text. The constructor compiles,
 * tries the JIT and hands the code to a shared holder, so copies of a Pcre2Regex use the same
 * compiled pattern. findAll then walks the text from match to match, leaving empty matches out of
 * the result.
 */
#include "Engine/Tokenizers/Pcre2Regex.h"

#include "Engine/Tokenizers/TokenizerError.h"

// Must come before the include: pcre2.h uses it to map the generic names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace corvane {

struct Pcre2Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

Pcre2Regex::Pcre2Regex(const std::string& pattern, bool literal)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options = PCRE2_UTF | PCRE2_UCP | (literal ? PCRE2_LITERAL : 0);
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                               &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw TokenizerError("The pre-tokenizer pattern does not compile at offset " + std::to_string(offset) + ": "
                             + reinterpret_cast<const char*>(message));
    }
    // The JIT is only a speed-up; the interpreter gives the same matches when it is missing.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto owned = std::make_shared<Code>();
    owned->code = code;
    code_ = std::move(owned);
}

std::vector<std::pair<std::size_t, std::size_t>> Pcre2Regex::findAll(std::string_view text) const
{
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t start = 0;
    // `<=` lets the pattern run once at the very end, and once on empty text; only an empty match
    // is possible there.
    while (start <= text.size()) {
        // The text was checked as UTF-8 once by the caller's contract; skip re-checking.
        const int rc = pcre2_match(code_->code, subject, text.size(), start, PCRE2_NO_UTF_CHECK, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            break;
        }
        // rc is never 0 here, as the match data is sized from the pattern itself.
        if (rc < 0) {
            throw TokenizerError("The pre-tokenizer pattern failed on the text (PCRE2 error " + std::to_string(rc)
                                 + ").");
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t begin = ovector[0];
        const std::size_t end = ovector[1];
        if (end == begin) {
            // An empty match gives no piece; step over one whole character.
            std::size_t next = begin + 1;
            // Continuation bytes are 10xxxxxx, so an empty match before a two-byte character at
            // offset 0 moves on to 2. Staying put would loop forever, and stopping inside a
            // character would break the rule that PCRE2_NO_UTF_CHECK relies on: start lies on a
            // character boundary.
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                ++next;
            }
            start = next;
            continue;
        }
        matches.emplace_back(begin, end - begin);
        start = end;
    }
    return matches;
}

} // namespace corvane
