/*
 * Reads the token table from tokenizer.json and turns token ids back into text and timed words.
 * Loading accepts the table only if each id below the vocabulary size has a piece and the blank
 * token sits at the expected id, so lookups afterwards need just a range check. Decoding and word
 * grouping both rest on the word mark that opens a piece: it becomes a space in text and a
 * boundary between words.
 */
#include "Engine/Speech/Parakeet/ParakeetVocabulary.h"

#include "Engine/Speech/Parakeet/ParakeetLoadError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>

namespace corvane {

namespace {

const std::string wordMark = "\xE2\x96\x81"; // ▁

// A piece shorter than the mark, even an empty one, compares unequal, so no length check is
// needed.
bool startsWord(const std::string& piece)
{
    return piece.compare(0, wordMark.size(), wordMark) == 0;
}

// Each mark becomes one space and other bytes are copied as they are: "▁the" gives " the".
std::string spaced(const std::string& piece)
{
    std::string text;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, wordMark.size(), wordMark) == 0) {
            text += ' ';
            i += wordMark.size();
        } else {
            text += piece[i++];
        }
    }
    return text;
}

} // namespace

ParakeetVocabulary::ParakeetVocabulary(std::vector<std::string> pieces, std::vector<bool> special)
    : pieces_(std::move(pieces)), special_(std::move(special))
{
    // The flags are brought to the length of the pieces, with missing ones false, so both vectors
    // can be indexed by the same id.
    special_.resize(pieces_.size(), false);
}

ParakeetVocabulary ParakeetVocabulary::load(const std::filesystem::path& folder, int blankID, int vocabSize)
{
    std::ifstream in(folder / "tokenizer.json");
    if (!in) {
        throw ParakeetLoadError("The Parakeet model has no tokenizer.json.");
    }
    // Parsing without exceptions yields a discarded value for malformed JSON; it is not an object,
    // so it ends in the error below.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object() || !json.contains("model") || !json.at("model").is_object() ||
        !json.at("model").contains("vocab") || !json.at("model").at("vocab").is_object()) {
        throw ParakeetLoadError("tokenizer.json of the Parakeet model has no vocabulary.");
    }
    std::vector<std::string> pieces(static_cast<std::size_t>(vocabSize));
    std::vector<bool> special(std::size_t(vocabSize), false);
    std::vector<bool> seen(std::size_t(vocabSize), false);
    auto place = [&](const std::string& piece, const nlohmann::json& id, bool isSpecial) {
        // The range is checked in the wide type before narrowing to int; an id equal to vocabSize
        // is already outside.
        if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() >= vocabSize) {
            throw ParakeetLoadError("tokenizer.json has a token outside the model's vocabulary: " + piece + ".");
        }
        const auto index = std::size_t(id.get<int>());
        pieces[index] = piece;
        // An id may be placed twice, by the vocabulary and by the added tokens. The later text
        // wins, but a special flag once set is not cleared.
        special[index] = special[index] || isSpecial;
        seen[index] = true;
    };
    for (const auto& [piece, id] : json.at("model").at("vocab").items()) {
        place(piece, id, false);
    }
    bool hasBlank = false;
    for (const auto& added : json.value("added_tokens", nlohmann::json::array())) {
        if (!added.is_object() || !added.contains("content") || !added.at("content").is_string() ||
            !added.contains("id")) {
            throw ParakeetLoadError("tokenizer.json has a malformed added token.");
        }
        const auto content = added.at("content").get<std::string>();
        place(content, added.at("id"), added.value("special", false));
        // Text and id must match in the same entry; a <blank> at another id does not count.
        hasBlank = hasBlank || (content == "<blank>" && added.at("id") == blankID);
    }
    if (!hasBlank) {
        throw ParakeetLoadError("tokenizer.json has no <blank> token at the model's blank id.");
    }
    // Gaps are refused: with vocabSize 4 and ids 0, 1 and 3, loading fails and names token 2.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) {
            throw ParakeetLoadError("tokenizer.json lacks the token " + std::to_string(i) + ".");
        }
    }
    return ParakeetVocabulary(std::move(pieces), std::move(special));
}

const std::string& ParakeetVocabulary::piece(int id) const
{
    // The empty string is static because a reference to it is returned.
    static const std::string none;
    return id >= 0 && std::size_t(id) < pieces_.size() ? pieces_[std::size_t(id)] : none;
}

// Ids out of range count as special, so callers that skip special tokens skip these too.
bool ParakeetVocabulary::isSpecial(int id) const
{
    return id < 0 || std::size_t(id) >= special_.size() || special_[std::size_t(id)];
}

std::string ParakeetVocabulary::decode(const std::vector<int>& ids) const
{
    std::string text;
    bool first = true;
    for (int id : ids) {
        if (isSpecial(id)) {
            continue;
        }
        auto written = spaced(piece(id));
        // Only the first written token loses its leading space: "▁Hel", "lo", "▁wor", "ld" gives
        // "Hello world".
        if (first && !written.empty() && written.front() == ' ') {
            written.erase(0, 1);
        }
        first = false;
        text += written;
    }
    return text;
}

// The whole piece must equal a mark, so one with a word mark in front or with two marks does not
// match.
bool ParakeetVocabulary::isPunctuation(const std::string& piece)
{
    static const std::array<const char*, 11> marks { "?", "'", "\xC2\xA1", "\xC2\xBF", "-", ":", ",", "%", "/", ".", "!" };
    for (const char* mark : marks) {
        if (piece == mark) {
            return true;
        }
    }
    return false;
}

// Groups consecutive tokens into words; firstToken and tokenCount index into the given tokens,
// which lets recognize() copy a word's tokens.
std::vector<ParakeetWord> ParakeetVocabulary::words(const std::vector<ParakeetToken>& tokens)
{
    std::vector<ParakeetWord> list;
    double previousEnd = 0;
    bool hasPrevious = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        double start = token.start, end = token.end;
        if (hasPrevious && isPunctuation(token.piece)) {
            // Punctuation is pinned to the end of the token before it. After a token ending at 1.2
            // s, a "." at 1.6 to 1.8 s becomes 1.2 to 1.2 s, so it does not lengthen the word, and
            // further marks stay at 1.2 s. A mark that comes first keeps its own times.
            start = end = previousEnd;
        }
        previousEnd = end;
        hasPrevious = true;
        std::string text = spaced(token.piece);
        // The first token opens a word even without a mark, so list.back() below is valid.
        if (list.empty() || startsWord(token.piece)) {
            const auto first = text.find_first_not_of(' ');
            // A piece that is only the mark opens a word with empty text, which later pieces can
            // fill: "▁", "a" becomes "a" with two tokens.
            list.push_back({ first == std::string::npos ? "" : text.substr(first), start, end, i, 1 });
            continue;
        }
        auto& word = list.back();
        word.text += text;
        word.end = std::max(word.end, end);
        ++word.tokenCount;
    }
    // Words still empty are dropped only now, when nothing more can join them; the others keep
    // their token indices.
    std::erase_if(list, [](const ParakeetWord& word) { return word.text.empty(); });
    return list;
}

} // namespace corvane
