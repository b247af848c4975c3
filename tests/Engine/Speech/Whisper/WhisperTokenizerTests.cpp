/*
 * Checks WhisperTokenizer against a miniature vocabulary written to a temporary folder. One test
 * loads it and checks decoding and the lookup of special ids; the other takes pieces away and
 * expects WhisperLoadError. Both depend on the ids that writeVocabulary assigns: 0 to 4 and 6 are
 * text, 5 and 7 to 17 are special.
 */
#include "Engine/Speech/Whisper/WhisperLoadError.h"
#include "Engine/Speech/Whisper/WhisperTokenizer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace corvane;

namespace {

//! A miniature vocabulary in the checkpoints' byte-level form: "Ġ" is the space byte, and
//! "ã", "ģ", "ĵ" spell the three bytes of "こ" (E3 81 93).
void writeVocabulary(const test::TempDir& dir)
{
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // load reads it.
    std::ofstream(dir / "vocab.json") << nlohmann::json {
        { "Hello", 0 }, { "\xC4\xA0world", 1 }, { "\xC3\xA3", 2 }, { "\xC4\xA3", 3 }, { "\xC4\xB5", 4 },
        { "<|endoftext|>", 5 }, { "!", 6 },
    }.dump();
    std::ofstream(dir / "added_tokens.json") << nlohmann::json {
        { "<|startoftranscript|>", 7 }, { "<|en|>", 8 }, { "<|ja|>", 9 }, { "<|translate|>", 10 },
        { "<|transcribe|>", 11 }, { "<|startoflm|>", 12 }, { "<|startofprev|>", 13 }, { "<|nocaptions|>", 14 },
        { "<|notimestamps|>", 15 }, { "<|0.00|>", 16 }, { "<|0.02|>", 17 },
    }.dump();
}

} // namespace

TEST(WhisperTokenizer, DecodesBytesAcrossTokensAndDropsSpecialTokens)
{
    test::TempDir dir;
    writeVocabulary(dir);
    const auto tokenizer = WhisperTokenizer::load(dir.path());
    // Ids 7, 8, 11, 16, 17 and 5 are special and vanish; 0, 1 and 6 give "Hello", " world" and
    // "!".
    EXPECT_EQ(tokenizer.decode({ 7, 8, 11, 16, 0, 1, 6, 17, 5 }), "Hello world!");
    EXPECT_EQ(tokenizer.decode({ 2, 3, 4 }), "\xE3\x81\x93"); // one character from three tokens
    // Token 2 is the lead byte E3, which needs two more bytes, but "H" follows.
    EXPECT_EQ(tokenizer.decode({ 2, 0 }), "\xEF\xBF\xBDHello") << "a cut sequence becomes U+FFFD";
    // Ids outside the vocabulary decode to nothing instead of throwing.
    EXPECT_EQ(tokenizer.decode({ 99, -1 }), "");
    EXPECT_EQ(tokenizer.startOfTranscript(), 7);
    EXPECT_EQ(tokenizer.endOfText(), 5);
    EXPECT_EQ(tokenizer.noSpeech(), 14);
    EXPECT_EQ(tokenizer.timestampBegin(), 16);
    EXPECT_EQ(tokenizer.languageToken("ja"), 9);
    EXPECT_EQ(tokenizer.languageToken("xx"), std::nullopt);
    EXPECT_EQ(tokenizer.languages().size(), 2u);
    const auto& control = tokenizer.controlTokens();
    for (int id : { 7, 10, 11, 12, 13, 14 }) {
        EXPECT_NE(std::find(control.begin(), control.end(), id), control.end()) << id;
    }
}

TEST(WhisperTokenizer, RejectsMissingOrIncompleteFiles)
{
    test::TempDir dir;
    EXPECT_THROW(WhisperTokenizer::load(dir.path()), WhisperLoadError);
    writeVocabulary(dir);
    // Opening the file again truncates it, so one added token is left while vocab.json is still
    // whole.
    std::ofstream(dir / "added_tokens.json") << R"({"<|startoftranscript|>": 7})";
    EXPECT_THROW(WhisperTokenizer::load(dir.path()), WhisperLoadError);
    std::ofstream(dir / "vocab.json") << "[1, 2]";
    EXPECT_THROW(WhisperTokenizer::load(dir.path()), WhisperLoadError);
}
