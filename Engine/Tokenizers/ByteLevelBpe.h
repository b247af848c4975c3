#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! A byte-level BPE tokenizer read from a tokenizer.json: added and special tokens are
//! matched first, the rest is normalized (NFC when asked), cut by the pre-tokenizer, mapped
//! to the byte-level alphabet and merged by rank. Immutable after loading; copies share
//! the tables and may be used from several threads.
class ByteLevelBpe {
public:
    using TokenID = int;

    //! Reads `folder`/tokenizer.json and, when present, the special-token names of
    //! `folder`/tokenizer_config.json. Throws TokenizerError.
    static ByteLevelBpe fromFolder(const std::filesystem::path& folder);
    //! Reads one tokenizer.json. Throws TokenizerError.
    static ByteLevelBpe fromFile(const std::filesystem::path& tokenizerJson);
    //! Parses the text of a tokenizer.json. Throws TokenizerError.
    static ByteLevelBpe fromJsonText(std::string_view json);

    //! The ids of `text`. With `addSpecialTokens`, the post-processor's template (for
    //! example a beginning-of-sequence token) wraps them. Malformed UTF-8 in `text` is read
    //! as U+FFFD.
    std::vector<TokenID> encode(std::string_view text, bool addSpecialTokens = false) const;
    //! The text of `ids`; bytes that do not form UTF-8 become U+FFFD.
    std::string decode(const std::vector<TokenID>& ids, bool skipSpecialTokens = false) const;
    //! The raw bytes one token stands for (an added token's content as written); empty for
    //! an unknown id. Streaming decoders join these and cut at whole characters.
    std::string tokenBytes(TokenID id) const;
    //! True for the added tokens marked special.
    bool isSpecial(TokenID id) const;

    std::optional<TokenID> tokenToID(std::string_view token) const;
    std::optional<std::string> idToToken(TokenID id) const;
    //! The vocabulary size: one past the highest id.
    std::size_t size() const;

    //! Named in tokenizer_config.json; absent when it names none or the file is missing.
    const std::optional<std::string>& bosToken() const;
    const std::optional<std::string>& eosToken() const;
    const std::optional<std::string>& unknownToken() const;

private:
    struct Tables;
    explicit ByteLevelBpe(std::shared_ptr<Tables> tables) : tables_(std::move(tables)) {}
    void encodePlain(std::string_view text, std::vector<TokenID>& out) const;
    void encodeWord(const std::string& mapped, std::vector<TokenID>& out) const;

    std::shared_ptr<Tables> tables_;
};

} // namespace corvane
