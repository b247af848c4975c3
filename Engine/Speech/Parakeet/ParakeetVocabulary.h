#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

//! A recognised token with its span in seconds from the first sample of the buffer.
struct ParakeetToken {
    int id = 0;
    std::string piece; //!< as the vocabulary writes it, "▁" marking the start of a word
    double start = 0;
    double end = 0;
};

//! A word: the tokens from one that starts a word up to the next, with their span.
struct ParakeetWord {
    std::string text;
    double start = 0;
    double end = 0;
    std::size_t firstToken = 0; //!< index of its first token in the list it came from
    std::size_t tokenCount = 0;
};

//! The model's sentencepiece vocabulary from tokenizer.json: pieces by id, which ids are
//! special (never written), and the blank. Text is the pieces joined, "▁" written as a
//! space, without the space before the first piece.
class ParakeetVocabulary {
public:
    //! Reads tokenizer.json of `folder`. Throws ParakeetLoadError when it is missing or
    //! malformed, or when it has no "<blank>" token at `blankID`.
    static ParakeetVocabulary load(const std::filesystem::path& folder, int blankID, int vocabSize);

    //! A vocabulary from its pieces (tests); `special` ids are never written.
    ParakeetVocabulary(std::vector<std::string> pieces, std::vector<bool> special);

    std::size_t size() const { return pieces_.size(); }
    const std::string& piece(int id) const;
    bool isSpecial(int id) const;

    //! The text of `ids`; special ids are skipped.
    std::string decode(const std::vector<int>& ids) const;

    //! Written (not special) tokens grouped into words, in order. A
    //! punctuation piece takes no time of its own: it starts and ends where the token
    //! before it ends.
    static std::vector<ParakeetWord> words(const std::vector<ParakeetToken>& tokens);

    //! Punctuation pieces that are placed at the end of the token before them.
    static bool isPunctuation(const std::string& piece);

private:
    std::vector<std::string> pieces_;
    std::vector<bool> special_;
};

} // namespace corvane
