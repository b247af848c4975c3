#include "Engine/Tokenizers/Utf8.h"

namespace corvane::utf8 {

namespace {

//! The length a sequence announces by its lead byte; 0 for a byte that cannot lead.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

//! How many bytes of a well-formed sequence start at `at` (overlongs, surrogates and
//! values above U+10FFFF rejected); 0 when malformed, -1 when cut off by the end.
int validSequence(std::string_view bytes, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const int length = sequenceLength(lead);
    if (length <= 1) {
        return length;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return -1;
        }
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if (!isContinuation(byte)) {
            return 0;
        }
        if (i == 1) {
            if ((lead == 0xE0 && byte < 0xA0) || (lead == 0xED && byte > 0x9F) || (lead == 0xF0 && byte < 0x90)
                || (lead == 0xF4 && byte > 0x8F)) {
                return 0;
            }
        }
    }
    return length;
}

} // namespace

void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int length = validSequence(bytes, i);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // A malformed byte, or a sequence cut off by the end, becomes one replacement.
        out += "\xEF\xBF\xBD";
        if (length < 0) {
            break;
        }
        ++i;
    }
    return out;
}

std::size_t completePrefix(std::string_view bytes)
{
    // Look back at most three bytes for the lead of an unfinished sequence.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if (isContinuation(byte)) {
            continue;
        }
        return validSequence(bytes, n - back) < 0 ? n - back : n;
    }
    return n;
}

} // namespace corvane::utf8
