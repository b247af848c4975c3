#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

//! Whisper's byte-level BPE vocabulary, read from a model's own vocab.json and
//! added_tokens.json, with the special tokens the decoder steers by. Decoding only: the
//! recogniser never encodes text.
class WhisperTokenizer {
public:
    //! Reads the files of `folder`; throws WhisperLoadError when one is missing or malformed.
    static WhisperTokenizer load(const std::filesystem::path& folder);

    //! The UTF-8 text of `tokens`; special and timestamp tokens are dropped. Bytes that do
    //! not form valid UTF-8 become U+FFFD.
    std::string decode(const std::vector<int>& tokens) const;

    int endOfText() const { return endOfText_; }
    int startOfTranscript() const { return startOfTranscript_; }
    int transcribe() const { return transcribe_; }
    int translate() const { return translate_; }
    int noTimestamps() const { return noTimestamps_; }
    int noSpeech() const { return noSpeech_; }
    //! The first timestamp token, "<|0.00|>"; every later id is a timestamp of 0.02 s steps.
    int timestampBegin() const { return timestampBegin_; }
    //! The token of a language code, when the model knows it.
    std::optional<int> languageToken(const std::string& code) const;
    //! Every language the model knows, code by token id.
    const std::map<int, std::string>& languages() const { return languages_; }
    //! Tokens never sampled in a transcription: the task and control tokens.
    const std::vector<int>& controlTokens() const { return control_; }

private:
    std::vector<std::string> bytes_; //!< id → raw bytes of ordinary tokens
    std::vector<bool> special_;      //!< id → dropped when decoding
    std::map<int, std::string> languages_;
    std::unordered_map<std::string, int> languageIds_;
    std::vector<int> control_;
    int endOfText_ = -1, startOfTranscript_ = -1, transcribe_ = -1, translate_ = -1;
    int noTimestamps_ = -1, noSpeech_ = -1, timestampBegin_ = -1;
};

} // namespace corvane
