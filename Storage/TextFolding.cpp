/*
 * Prepares text for searching, using ICU for what goes beyond ASCII. `fold` reduces text to a form
 * in which case, accents and width no longer matter. `searchWords` cuts a query into trimmed words
 * but leaves their case and accents alone, and `usesUnspacedScript` tells whether a word needs the
 * handling of scripts without spaces.
 */
#include "Storage/TextFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace corvane::TextFolding {

namespace {

//! Compatibility decomposition limited to the width forms: ｃａｆé → café, ｶ → カ.
struct WidthFolding {
    // Must stay declared before `normalizer`: members are built in this order, and the normalizer
    // keeps a reference to the set rather than a copy.
    icu::UnicodeSet forms;
    icu::FilteredNormalizer2 normalizer;

    WidthFolding(UErrorCode& status)
        : forms(UNICODE_STRING_SIMPLE("[\\u3000\\uFF00-\\uFFEF]"), status),
          normalizer(*icu::Normalizer2::getNFKCInstance(status), *forms.freeze())
    {
    }
};

const icu::Normalizer2& widthFolding()
{
    // Built on the first call and then shared, because setting up the filter set for each text
    // would be wasteful.
    static UErrorCode status = U_ZERO_ERROR;
    static const WidthFolding folding(status);
    return folding.normalizer;
}

const icu::Normalizer2& decomposition()
{
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFDInstance(status);
}

const icu::Normalizer2& composition()
{
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFCInstance(status);
}

bool isWordCharacter(UChar32 c)
{
    // Marks count as part of a word, so an accent or vowel sign stored as its own character is not
    // trimmed off the end.
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool inUnspacedRange(UChar32 c)
{
    // In order: hiragana and katakana, half-width katakana, Thai with Lao, Khmer, Myanmar.
    // Ideographs are missing here because the caller finds them by their Unicode property.
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x0E00 && c <= 0x0EFF)
        || (c >= 0x1780 && c <= 0x17FF) || (c >= 0x1000 && c <= 0x109F);
}

//! Trims characters that are not letters, marks or numbers from both ends.
std::string trimmed(const icu::UnicodeString& piece)
{
    int32_t start = 0;
    int32_t end = piece.length();
    // Both loops move by whole code points, so a surrogate pair is never split. A piece of
    // punctuation alone moves `start` to the end and gives an empty word.
    while (start < end && !isWordCharacter(piece.char32At(start))) {
        start = piece.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = piece.moveIndex32(end, -1);
        if (isWordCharacter(piece.char32At(previous))) {
            break;
        }
        end = previous;
    }
    std::string word;
    piece.tempSubStringBetween(start, end).toUTF8String(word);
    return word;
}

} // namespace

std::string fold(std::string_view text)
{
    // ASCII has no marks and no width forms: folding is lower-casing. Most text takes this path.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') {
                c = char(c - 'A' + 'a');
            }
        }
        return lowered;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The order matters: ＣＡＦÉ becomes CAFÉ, then café, then e and its accent come apart, the
    // accent is dropped, and cafe remains. Half-width ｶﾞ ends as カ, since its voicing mark is
    // split off and removed in the same way.
    value = widthFolding().normalize(value, status);
    value.foldCase(U_FOLD_CASE_DEFAULT);
    value = decomposition().normalize(value, status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < value.length(); i = value.moveIndex32(i, 1)) {
        const UChar32 c = value.char32At(i);
        // Only non-spacing marks go; spacing vowel signs, as in many Indic scripts, belong to
        // another category and stay.
        if (u_charType(c) != U_NON_SPACING_MARK) {
            stripped.append(c);
        }
    }
    value = composition().normalize(stripped, status);
    std::string result;
    // ICU calls do nothing once `status` holds a failure, so one check covers the steps above. The
    // caller then gets the text back unfolded.
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    value.toUTF8String(result);
    return result;
}

bool usesUnspacedScript(std::string_view word)
{
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    const auto length = int32_t(word.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // `U8_NEXT` moves `i` forward and gives a negative value for malformed bytes, which are
        // skipped. One matching character decides for the whole word, so abc漢 gives true.
        if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) || inUnspacedRange(c))) {
            return true;
        }
    }
    return false;
}

// Punctuation inside a word survives: the query (hello) - don't gives hello and don't, while the
// lone dash is trimmed to nothing and dropped.
std::vector<std::string> searchWords(std::string_view query)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), int32_t(query.size())));
    std::vector<std::string> words;
    int32_t pieceStart = 0;
    auto takePiece = [&](int32_t end) {
        // Two white space characters in a row leave an empty range between them, which is skipped
        // here.
        if (end > pieceStart) {
            if (auto word = trimmed(text.tempSubStringBetween(pieceStart, end)); !word.empty()) {
                words.push_back(std::move(word));
            }
        }
    };
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (u_isUWhiteSpace(text.char32At(i))) {
            takePiece(i);
            pieceStart = text.moveIndex32(i, 1);
        }
    }
    // The last word has no white space after it to trigger the call in the loop.
    takePiece(text.length());
    return words;
}

} // namespace corvane::TextFolding
