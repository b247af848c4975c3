/*
 * Builds the token tables of a Whisper checkpoint from its two JSON files and turns token ids back
 * into text. Loading fills the byte strings from the vocabulary, then marks the added tokens as
 * special, then finds the tokens that steer the decoder and derives the language and control lists
 * from their ids. That order matters, as the later steps compare ids found by the earlier ones.
 * Decoding joins raw bytes first and checks UTF-8 last, since one character may be spread over
 * several tokens.
 */
#include "Engine/Speech/Whisper/WhisperTokenizer.h"

#include "Engine/Speech/Whisper/WhisperLoadError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>

namespace corvane {

namespace {

nlohmann::json readJson(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) {
        throw WhisperLoadError("The Whisper model has no " + file.filename().string() + ".");
    }
    // With exceptions off, a syntax error gives a discarded value. That is no object, so it fails
    // the same check as a well-formed file holding an array.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        throw WhisperLoadError(file.filename().string() + " of the Whisper model is not valid JSON.");
    }
    return json;
}

//! The byte-level alphabet: each byte is written as one printable code point.
std::array<int, 512> unicodeToByte()
{
    std::array<int, 512> table;
    // -1 marks a code point that stands for no byte; load() rejects a token containing one.
    table.fill(-1);
    std::array<bool, 256> printable {};
    for (int b = '!'; b <= '~'; ++b) printable[std::size_t(b)] = true;
    for (int b = 0xA1; b <= 0xAC; ++b) printable[std::size_t(b)] = true;
    for (int b = 0xAE; b <= 0xFF; ++b) printable[std::size_t(b)] = true;
    int extra = 0;
    // Bytes outside the printable ranges take the code points from 256 on, in byte order. The
    // space (0x20) is the 33rd of them and so becomes 256 + 32 = 288. There are 68 in all, so the
    // highest index used is 323.
    for (int b = 0; b < 256; ++b) {
        if (printable[std::size_t(b)]) {
            table[std::size_t(b)] = b;
        } else {
            table[std::size_t(256 + extra++)] = b;
        }
    }
    return table;
}

//! Code points of a UTF-8 string (the vocabulary's own strings are valid UTF-8).
std::vector<int> codePoints(const std::string& text)
{
    std::vector<int> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length. The bytes C4 A0 give (4 << 6) | 0x20 = 288,
        // which the alphabet maps back to a space.
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        int point = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < length && i + std::size_t(k) < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3F);
        }
        points.push_back(point);
        i += std::size_t(length);
    }
    return points;
}

//! Replaces every invalid UTF-8 sequence by U+FFFD.
std::string validUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Length 0 marks a byte that cannot begin a character: a continuation byte, C0, C1, or F5
        // and above.
        std::size_t length = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3
                                          : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        bool ok = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (ok) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so that a good character after a broken start survives: E2
            // 41 becomes U+FFFD followed by "A".
            i += 1;
        }
    }
    return out;
}

bool isLanguageToken(const std::string& name)
{
    // Six characters are the four delimiters and a two-letter code. The size is tested first
    // because the substr below would otherwise start before the string.
    if (name.size() < 6 || name.rfind("<|", 0) != 0 || name.substr(name.size() - 2) != "|>") {
        return false;
    }
    const auto code = name.substr(2, name.size() - 4);
    for (char c : code) {
        if (c < 'a' || c > 'z') {
            return false;
        }
    }
    // The length keeps out task tokens that are also all lower case: "haw" passes, "transcribe"
    // does not.
    return code.size() >= 2 && code.size() <= 3;
}

} // namespace

WhisperTokenizer WhisperTokenizer::load(const std::filesystem::path& folder)
{
    const auto vocab = readJson(folder / "vocab.json");
    const auto added = readJson(folder / "added_tokens.json");
    WhisperTokenizer t;
    const auto alphabet = unicodeToByte();
    // Grows both tables together so that they share one index range. New entries start as special,
    // so an id that neither file names is dropped when decoding. The upper bound keeps a corrupt
    // id from causing a huge allocation.
    auto slot = [&t](int id) {
        if (id < 0 || id > 1'000'000) {
            throw WhisperLoadError("The Whisper vocabulary has an invalid token id.");
        }
        if (std::size_t(id) >= t.bytes_.size()) {
            t.bytes_.resize(std::size_t(id) + 1);
            t.special_.resize(std::size_t(id) + 1, true);
        }
    };
    for (const auto& [token, idValue] : vocab.items()) {
        const int id = idValue.get<int>();
        slot(id);
        std::string raw;
        for (int point : codePoints(token)) {
            if (point < 0 || point >= int(alphabet.size()) || alphabet[std::size_t(point)] < 0) {
                throw WhisperLoadError("vocab.json of the Whisper model is not byte-level.");
            }
            raw += char(alphabet[std::size_t(point)]);
        }
        t.bytes_[std::size_t(id)] = raw;
        t.special_[std::size_t(id)] = token == "<|endoftext|>";
        if (token == "<|endoftext|>") t.endOfText_ = id;
    }
    std::unordered_map<std::string, int> specials;
    // Runs after the vocabulary, so an id present in both files ends up special.
    for (const auto& [token, idValue] : added.items()) {
        const int id = idValue.get<int>();
        slot(id);
        t.special_[std::size_t(id)] = true;
        specials[token] = id;
    }
    auto required = [&](const std::string& name) {
        auto found = specials.find(name);
        if (found == specials.end()) {
            throw WhisperLoadError("The Whisper vocabulary lacks " + name + ".");
        }
        return found->second;
    };
    if (t.endOfText_ < 0) t.endOfText_ = required("<|endoftext|>");
    t.startOfTranscript_ = required("<|startoftranscript|>");
    t.transcribe_ = required("<|transcribe|>");
    t.translate_ = required("<|translate|>");
    t.noTimestamps_ = required("<|notimestamps|>");
    // Vocabularies name this token in one of two ways; loading fails only when both are absent.
    t.noSpeech_ = specials.contains("<|nospeech|>") ? specials["<|nospeech|>"] : required("<|nocaptions|>");
    // Without an explicit entry, the timestamps are taken to start right after the no-timestamps
    // token.
    t.timestampBegin_ = specials.contains("<|0.00|>") ? specials["<|0.00|>"] : t.noTimestamps_ + 1;
    for (const auto& [name, id] : specials) {
        if (id > t.startOfTranscript_ && id < t.translate_ && isLanguageToken(name)) {
            const auto code = name.substr(2, name.size() - 4);
            t.languages_[id] = code;
            t.languageIds_[code] = id;
        }
        // The start token lies below this range and is added after the loop. The no-timestamps
        // token is left out of the list.
        if (id >= t.translate_ && id < t.timestampBegin_ && id != t.noTimestamps_) {
            t.control_.push_back(id);
        }
    }
    t.control_.push_back(t.startOfTranscript_);
    if (t.languages_.empty()) {
        throw WhisperLoadError("The Whisper vocabulary has no language tokens.");
    }
    return t;
}

std::optional<int> WhisperTokenizer::languageToken(const std::string& code) const
{
    auto found = languageIds_.find(code);
    if (found == languageIds_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string WhisperTokenizer::decode(const std::vector<int>& tokens) const
{
    std::string raw;
    for (int id : tokens) {
        // Ids beyond the table, such as timestamps the files do not list, are skipped like special
        // tokens.
        if (id < 0 || std::size_t(id) >= bytes_.size() || special_[std::size_t(id)]) {
            continue;
        }
        raw += bytes_[std::size_t(id)];
    }
    // Checking each token by itself would spoil split characters: E2 82 in one token and AC in the
    // next are valid only once joined.
    return validUtf8(raw);
}

} // namespace corvane
