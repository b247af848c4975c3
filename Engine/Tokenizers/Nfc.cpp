/*
 * Converts UTF-8 to normalization form C through ICU, which works on UTF-16: nfc() widens the text
 * with toUtf16, tests or composes it there, and narrows a changed result with toUtf8. Text that is
 * already composed takes a short cut and comes back as a plain copy. ICU failures surface as
 * TokenizerError.
 */
#include "Engine/Tokenizers/Nfc.h"

#include "Engine/Tokenizers/TokenizerError.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

namespace corvane {

namespace {

std::u16string toUtf16(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Preflight: with no buffer ICU only reports the length needed and sets an overflow error, so
    // the status must be cleared before the real call, or ICU would return at once. Malformed
    // input fails again there and throws.
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    std::u16string out(std::size_t(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), length, nullptr, text.data(), int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        throw TokenizerError("The text cannot be normalized.");
    }
    return out;
}

std::string toUtf8(const std::u16string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto* source = reinterpret_cast<const UChar*>(text.data());
    u_strToUTF8(nullptr, 0, &length, source, int32_t(text.size()), &status);
    std::string out(std::size_t(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, source, int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        throw TokenizerError("The text cannot be normalized.");
    }
    return out;
}

} // namespace

std::string nfc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) {
        throw TokenizerError("Unicode normalization is unavailable.");
    }
    const auto source = toUtf16(text);
    const auto* s = reinterpret_cast<const UChar*>(source.data());
    status = U_ZERO_ERROR;
    if (unorm2_isNormalized(normalizer, s, int32_t(source.size()), &status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    // Composition never lengthens text by more than a factor of three.
    std::u16string out(source.size() * 3 + 1, u'\0');
    // Example: "e" plus U+0301 is 2 units, so the buffer holds 7 and ICU writes 1; without the
    // resize below, the 6 spare zeros would end up in the output as NUL bytes.
    status = U_ZERO_ERROR;
    const int32_t length = unorm2_normalize(normalizer, s, int32_t(source.size()), reinterpret_cast<UChar*>(out.data()),
                                            int32_t(out.size()), &status);
    if (U_FAILURE(status)) {
        throw TokenizerError("The text cannot be normalized.");
    }
    out.resize(std::size_t(length));
    return toUtf8(out);
}

} // namespace corvane
