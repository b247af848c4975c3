/*
 * Loads a tokenizer.json into lookup tables and converts between text and token ids with them.
 * Encoding repairs the UTF-8, cuts the text at added tokens, and passes each stretch between them
 * through encodePlain, which normalizes and splits it, and encodeWord, which merges one piece and
 * caches its ids. Decoding joins the bytes of the tokens and only then repairs the UTF-8. Copies
 * of a tokenizer share one Tables object; after loading, only its word cache changes, and that is
 * guarded by a mutex.
 */
#include "Engine/Tokenizers/ByteLevelBpe.h"

#include "Engine/Tokenizers/ByteLevelAlphabet.h"
#include "Engine/Tokenizers/Nfc.h"
#include "Engine/Tokenizers/PreTokenizer.h"
#include "Engine/Tokenizers/TokenizerError.h"
#include "Engine/Tokenizers/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace corvane {

namespace {

struct AddedToken {
    std::string content;
    ByteLevelBpe::TokenID id;
    bool special;
};

//! A merge rule's key: the two symbols with a space between them (the byte-level alphabet
//! has no space, so the key is unambiguous).
std::string mergeKey(std::string_view left, std::string_view right)
{
    std::string key;
    key.reserve(left.size() + right.size() + 1);
    key.append(left).append(" ").append(right);
    return key;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only the file name goes into the message, not the folder.
        throw TokenizerError("Cannot read " + path.filename().string() + ".");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

//! A special-token entry of tokenizer_config.json: a string, or an object with "content".
std::optional<std::string> tokenName(const nlohmann::json& config, const char* key)
{
    if (!config.contains(key)) {
        return std::nullopt;
    }
    const auto& value = config[key];
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_object() && value.contains("content") && value["content"].is_string()) {
        return value["content"].get<std::string>();
    }
    // A null entry, or one of another type, counts as no name rather than as an error.
    return std::nullopt;
}

} // namespace

// The state behind every copy of a tokenizer. names and special are indexed by id and grow
// together in setName, so an index valid for one is valid for the other.
struct ByteLevelBpe::Tables {
    std::unordered_map<std::string, TokenID> vocab;
    std::vector<std::string> names; //!< by id; empty where no token has the id
    // Maps a mergeKey to its position in the merge list; a lower rank is merged earlier.
    std::unordered_map<std::string, int> ranks;
    std::vector<AddedToken> added; //!< longest first, so the longest match wins
    std::vector<bool> special;     //!< by id
    PreTokenizer pre { nullptr };
    bool normalizeNfc = false;
    bool ignoreMerges = false;
    // The id that stands in for symbols missing from the vocabulary. It comes from the model
    // section, while unk below is only the name given in tokenizer_config.json.
    std::optional<TokenID> unknown;
    std::vector<TokenID> prefix; //!< the post-processor's tokens before the text
    std::vector<TokenID> suffix; //!< and after it
    std::optional<std::string> bos, eos, unk;

    // Mutable because encoding is const yet fills the cache. The lock covers the cache alone; the
    // other members must not change once the tokenizer is in use.
    mutable std::mutex cacheLock;
    mutable std::unordered_map<std::string, std::vector<TokenID>> cache;

    void setName(TokenID id, const std::string& name)
    {
        if (id < 0) {
            throw TokenizerError("A token id is negative.");
        }
        // Ids may arrive in any order and with gaps: id 5 on empty tables makes six entries, of
        // which 0 to 4 keep an empty name.
        if (std::size_t(id) >= names.size()) {
            names.resize(std::size_t(id) + 1);
            special.resize(std::size_t(id) + 1, false);
        }
        names[std::size_t(id)] = name;
    }
};

ByteLevelBpe ByteLevelBpe::fromJsonText(std::string_view text)
{
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
    // and so ends in the error below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("model") || !json["model"].is_object()) {
        throw TokenizerError("tokenizer.json is not a tokenizer description.");
    }
    auto t = std::make_shared<Tables>();
    try {
        const auto& model = json["model"];
        // A model without a type is taken to be BPE.
        if (model.value("type", "BPE") != "BPE") {
            throw TokenizerError("Only BPE tokenizers are supported.");
        }
        for (const auto& [token, id] : model.at("vocab").items()) {
            t->vocab.emplace(token, id.get<TokenID>());
            t->setName(id.get<TokenID>(), token);
        }
        int rank = 0;
        for (const auto& merge : model.at("merges")) {
            // Two forms: "a b" and ["a", "b"].
            if (merge.is_string()) {
                const auto s = merge.get<std::string>();
                const auto space = s.find(' ');
                if (space == std::string::npos) {
                    throw TokenizerError("A merge rule has no space: " + s);
                }
                // The key is rebuilt in the form encodeWord looks up. When a rule is repeated,
                // emplace keeps the first and better rank, though the counter still advances.
                t->ranks.emplace(mergeKey(s.substr(0, space), s.substr(space + 1)), rank++);
            } else if (merge.is_array() && merge.size() == 2) {
                t->ranks.emplace(mergeKey(merge[0].get<std::string>(), merge[1].get<std::string>()), rank++);
            } else {
                throw TokenizerError("A merge rule has neither form.");
            }
        }
        t->ignoreMerges = model.value("ignore_merges", false);
        if (model.contains("unk_token") && model["unk_token"].is_string()) {
            // If the named token is not in the vocabulary, unknown stays unset and encodeWord
            // leaves out symbols it cannot find.
            if (auto found = t->vocab.find(model["unk_token"].get<std::string>()); found != t->vocab.end()) {
                t->unknown = found->second;
            }
        }
        if (json.contains("added_tokens")) {
            for (const auto& token : json["added_tokens"]) {
                AddedToken a { token.at("content").get<std::string>(), token.at("id").get<TokenID>(),
                               token.value("special", false) };
                // Must come before the next line, since setName is what grows special far enough
                // to hold this id.
                t->setName(a.id, a.content);
                t->special[std::size_t(a.id)] = a.special;
                // Assignment, unlike emplace, lets an added token replace a vocabulary entry of
                // the same spelling.
                t->vocab[a.content] = a.id;
                // An empty content would match at every position in encode without moving forward,
                // and the loop there would not end.
                if (!a.content.empty()) {
                    t->added.push_back(std::move(a));
                }
            }
            // encode takes the first entry that matches, so "<ab>" must precede its prefix "<a".
            // Equal lengths keep the order of the file.
            std::stable_sort(t->added.begin(), t->added.end(),
                             [](const auto& a, const auto& b) { return a.content.size() > b.content.size(); });
        }
        const auto& normalizer = json.contains("normalizer") ? json["normalizer"] : nlohmann::json();
        if (!normalizer.is_null()) {
            // Any normalizer but NFC is refused, because skipping it would silently produce
            // different ids.
            if (normalizer.value("type", "") != "NFC") {
                throw TokenizerError("The normalizer \"" + normalizer.value("type", "") + "\" is not supported.");
            }
            t->normalizeNfc = true;
        }
        t->pre = PreTokenizer(json.contains("pre_tokenizer") ? json["pre_tokenizer"] : nlohmann::json());
        const auto& post = json.contains("post_processor") ? json["post_processor"] : nlohmann::json();
        // Other post-processor types add no tokens here; prefix and suffix then stay empty.
        if (!post.is_null() && post.value("type", "") == "TemplateProcessing") {
            bool beforeText = true;
            // The template lists special tokens around a "Sequence" entry that marks the text. For
            // start, Sequence, end, the ids of start go to prefix and those of end to suffix. One
            // special token may stand for several ids.
            for (const auto& piece : post.at("single")) {
                if (piece.contains("Sequence")) {
                    beforeText = false;
                    continue;
                }
                const auto name = piece.at("SpecialToken").at("id").get<std::string>();
                for (const auto& id : post.at("special_tokens").at(name).at("ids")) {
                    (beforeText ? t->prefix : t->suffix).push_back(id.get<TokenID>());
                }
            }
        }
    } catch (const nlohmann::json::exception& e) {
        throw TokenizerError(std::string("tokenizer.json has an unexpected shape: ") + e.what());
    }
    return ByteLevelBpe(std::move(t));
}

ByteLevelBpe ByteLevelBpe::fromFile(const std::filesystem::path& tokenizerJson)
{
    return fromJsonText(readFile(tokenizerJson));
}

ByteLevelBpe ByteLevelBpe::fromFolder(const std::filesystem::path& folder)
{
    auto tokenizer = fromFile(folder / "tokenizer.json");
    std::error_code error;
    // The error_code overload does not throw; a failed check is treated like a missing file.
    if (std::filesystem::exists(folder / "tokenizer_config.json", error)) {
        const auto config = nlohmann::json::parse(readFile(folder / "tokenizer_config.json"), nullptr, false);
        if (!config.is_object()) {
            throw TokenizerError("tokenizer_config.json is not a JSON object.");
        }
        // The tables are written after construction, which is sound only because no copy of this
        // tokenizer exists yet.
        tokenizer.tables_->bos = tokenName(config, "bos_token");
        tokenizer.tables_->eos = tokenName(config, "eos_token");
        tokenizer.tables_->unk = tokenName(config, "unk_token");
    }
    return tokenizer;
}

std::vector<ByteLevelBpe::TokenID> ByteLevelBpe::encode(std::string_view input, bool addSpecialTokens) const
{
    // Repaired first, so that the later steps, which walk whole characters, receive valid UTF-8.
    const std::string text = utf8::lossy(input);
    std::vector<TokenID> ids;
    if (addSpecialTokens) {
        ids = tables_->prefix;
    }
    // Added tokens are found in the raw text first; only the text between them is split.
    std::size_t plainStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const AddedToken* match = nullptr;
        for (const auto& a : tables_->added) {
            // Near the end of the text compare sees a shorter piece, which cannot equal the
            // content. Stepping by bytes cannot match inside a character either, as a content
            // starts with a whole one.
            if (text.compare(i, a.content.size(), a.content) == 0) {
                match = &a;
                break;
            }
        }
        if (!match) {
            ++i;
            continue;
        }
        // Flushes the text before the match. With the added token "<x>", "a<x>b" matches at 1: "a"
        // is encoded, the id is appended, and plainStart becomes 4, leaving "b" for the call after
        // the loop. Between two adjacent added tokens the stretch is empty and gives nothing.
        encodePlain(std::string_view(text).substr(plainStart, i - plainStart), ids);
        ids.push_back(match->id);
        i += match->content.size();
        plainStart = i;
    }
    encodePlain(std::string_view(text).substr(plainStart), ids);
    if (addSpecialTokens) {
        ids.insert(ids.end(), tables_->suffix.begin(), tables_->suffix.end());
    }
    return ids;
}

void ByteLevelBpe::encodePlain(std::string_view text, std::vector<TokenID>& out) const
{
    if (text.empty()) {
        return;
    }
    // Normalizing here rather than in encode means added tokens are compared with the text before
    // NFC.
    const std::string normalized = tables_->normalizeNfc ? nfc(text) : std::string(text);
    for (const auto& piece : tables_->pre.split(normalized)) {
        encodeWord(ByteLevelAlphabet::encode(piece), out);
    }
}

// Appends the ids of one piece already mapped to the byte-level alphabet. The result depends only
// on the word and the fixed tables, which is what makes caching it valid.
void ByteLevelBpe::encodeWord(const std::string& word, std::vector<TokenID>& out) const
{
    {
        // The inner scope releases the lock before the merging, so threads do not wait on each
        // other's work. It must be released before the second lock below, as std::mutex is not
        // recursive.
        std::lock_guard guard(tables_->cacheLock);
        if (auto hit = tables_->cache.find(word); hit != tables_->cache.end()) {
            out.insert(out.end(), hit->second.begin(), hit->second.end());
            return;
        }
    }
    std::vector<TokenID> ids;
    auto whole = tables_->vocab.find(word);
    // With ignoreMerges, a word found whole in the vocabulary takes that id directly; other words
    // are still merged.
    if (tables_->ignoreMerges && whole != tables_->vocab.end()) {
        ids.push_back(whole->second);
    } else {
        // Start from single characters, then merge the best-ranked adjacent pair until none is left.
        std::vector<std::string> symbols;
        for (std::size_t i = 0; i < word.size();) {
            std::size_t n = 1;
            // Bytes of the form 10xxxxxx continue a character. The mapped form of " hi" is C4 A0
            // 68 69, which gives three symbols, not four.
            while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) {
                ++n;
            }
            symbols.push_back(word.substr(i, n));
            i += n;
        }
        while (symbols.size() > 1) {
            int bestRank = INT_MAX;
            std::size_t best = 0;
            for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
                auto found = tables_->ranks.find(mergeKey(symbols[k], symbols[k + 1]));
                // The strict comparison keeps the leftmost pair when the same rule applies in
                // several places.
                if (found != tables_->ranks.end() && found->second < bestRank) {
                    bestRank = found->second;
                    best = k;
                }
            }
            if (bestRank == INT_MAX) {
                break;
            }
            // One pair is joined per pass and the ranks are searched anew, since the joined symbol
            // forms new pairs. With "u g" at rank 0 and "h u" at rank 1, h u g becomes h ug, and
            // "h u" no longer applies. Each pass removes one symbol, so the loop ends.
            symbols[best] += symbols[best + 1];
            symbols.erase(symbols.begin() + std::ptrdiff_t(best) + 1);
        }
        for (const auto& symbol : symbols) {
            if (auto found = tables_->vocab.find(symbol); found != tables_->vocab.end()) {
                ids.push_back(found->second);
            } else if (tables_->unknown) {
                // Each symbol not found gives its own unknown id; without an unknown token it adds
                // nothing to the output.
                ids.push_back(*tables_->unknown);
            }
        }
    }
    // Has to precede the emplace below, which moves ids away.
    out.insert(out.end(), ids.begin(), ids.end());
    std::lock_guard guard(tables_->cacheLock);
    // Bounds the memory by dropping everything at once, so the cache holds at most 100001 words.
    if (tables_->cache.size() > 100000) {
        tables_->cache.clear();
    }
    // Another thread may have stored the same word meanwhile; emplace then keeps that entry, which
    // holds the same ids.
    tables_->cache.emplace(word, std::move(ids));
}

std::string ByteLevelBpe::tokenBytes(TokenID id) const
{
    if (id < 0 || std::size_t(id) >= tables_->names.size()) {
        return {};
    }
    const auto& name = tables_->names[std::size_t(id)];
    // Added tokens are checked before the alphabet because their content is plain text. An added
    // "é" would otherwise decode to the single byte E9 instead of its two UTF-8 bytes.
    for (const auto& a : tables_->added) {
        if (a.id == id) {
            return a.content;
        }
    }
    if (auto bytes = ByteLevelAlphabet::decode(name)) {
        return *bytes;
    }
    // A name with a character outside the alphabet is returned as it is written.
    return name;
}

bool ByteLevelBpe::isSpecial(TokenID id) const
{
    // Negative and too large ids are simply not special, so callers need not check the range.
    return id >= 0 && std::size_t(id) < tables_->special.size() && tables_->special[std::size_t(id)];
}

std::string ByteLevelBpe::decode(const std::vector<TokenID>& ids, bool skipSpecialTokens) const
{
    std::string bytes;
    for (auto id : ids) {
        if (skipSpecialTokens && isSpecial(id)) {
            continue;
        }
        bytes += tokenBytes(id);
    }
    // Repair waits until all bytes are joined, because one character can span tokens: C3 from one
    // and A9 from the next form "é", but each alone would become U+FFFD.
    return utf8::lossy(bytes);
}

std::optional<ByteLevelBpe::TokenID> ByteLevelBpe::tokenToID(std::string_view token) const
{
    // The token must be spelled as in the vocabulary, so an ordinary token for " hi" is found with
    // U+0120 in place of the space. Added tokens are found by their plain content.
    if (auto found = tables_->vocab.find(std::string(token)); found != tables_->vocab.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> ByteLevelBpe::idToToken(TokenID id) const
{
    // An empty name marks a gap in the ids and is reported as no token.
    if (id < 0 || std::size_t(id) >= tables_->names.size() || tables_->names[std::size_t(id)].empty()) {
        return std::nullopt;
    }
    return tables_->names[std::size_t(id)];
}

// Gaps between ids are counted too, so this can exceed the number of tokens.
std::size_t ByteLevelBpe::size() const { return tables_->names.size(); }
const std::optional<std::string>& ByteLevelBpe::bosToken() const { return tables_->bos; }
const std::optional<std::string>& ByteLevelBpe::eosToken() const { return tables_->eos; }
const std::optional<std::string>& ByteLevelBpe::unknownToken() const { return tables_->unk; }

} // namespace corvane
