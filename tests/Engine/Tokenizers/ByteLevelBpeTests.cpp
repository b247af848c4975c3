/*
 * Builds a byte-level BPE tokenizer from JSON text and checks encoding, decoding and the
 * descriptions it must refuse. One small vocabulary serves the first test, so each expected id can
 * be traced by hand. The last test covers the UTF-8 helpers for text that arrives cut in the
 * middle of a character.
 */
#include "Engine/Tokenizers/ByteLevelBpe.h"
#include "Engine/Tokenizers/TokenizerError.h"
#include "Engine/Tokenizers/Utf8.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

//! A tokenizer over the letters a, b, c with the merges "a b" and ["ab", "c"].
const char* tinyTokenizer = R"({
  "added_tokens": [{"id": 6, "content": "<eos>", "special": true}],
  "normalizer": null,
  "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "use_regex": true},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<eos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
    "special_tokens": {"<eos>": {"id": "<eos>", "ids": [6], "tokens": ["<eos>"]}}},
  "model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "abc": 4, "Ġ": 5},
            "merges": ["a b", ["ab", "c"]]}
})";

} // namespace

TEST(ByteLevelBpe, MergesInBothFormsAndAppliesTheTemplate)
{
    const auto t = ByteLevelBpe::fromJsonText(tinyTokenizer);
    EXPECT_EQ(t.encode("abc"), (std::vector<int> { 4 }));
    // "a b" merges first, then "ab c", which leaves abc (4) and the last a (0).
    EXPECT_EQ(t.encode("abca"), (std::vector<int> { 4, 0 }));
    // The space becomes Ġ (5) and keeps ab and c from merging. An added token written in the text
    // maps to its id even without addSpecialTokens.
    EXPECT_EQ(t.encode("ab c<eos>"), (std::vector<int> { 3, 5, 2, 6 }));
    EXPECT_EQ(t.encode("abc", /*addSpecialTokens=*/true), (std::vector<int> { 6, 4 }));
    EXPECT_EQ(t.decode({ 3, 5, 2, 6 }), "ab c<eos>");
}

TEST(ByteLevelBpe, RejectsDescriptionsItCannotHonour)
{
    const std::vector<std::string> bad {
        "not json",
        R"({"model": {"type": "WordPiece", "vocab": {}}})",
        R"({"model": {"type": "BPE", "vocab": {}, "merges": ["nospace"]}})",
        R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "pre_tokenizer": {"type": "Metaspace"}})",
        R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "normalizer": {"type": "Lowercase"}})",
        R"({"model": {"type": "BPE", "vocab": {}, "merges": []},
            "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(unclosed"}, "behavior": "Isolated"}})",
    };
    for (const auto& json : bad) {
        // Streaming the JSON names the entry that failed to throw.
        EXPECT_THROW(ByteLevelBpe::fromJsonText(json), TokenizerError) << json;
    }
}

TEST(Utf8, CompletePrefixHoldsBackOnlyAnUnfinishedCharacter)
{
    const std::string smile = "\xF0\x9F\x98\x80"; // U+1F600
    struct Case {
        std::string bytes;
        std::size_t prefix;
    } cases[] = {
        { "", 0 },
        { "abc", 3 },
        { "a" + smile.substr(0, 1), 1 },
        { "a" + smile.substr(0, 3), 1 },
        { "a" + smile, 5 },
        { "a\xC3", 1 },
        { "a\x80", 2 }, // a stray continuation byte cannot be completed: let it out
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::completePrefix(c.bytes), c.prefix) << c.bytes.size();
    }
    // The literal is split because b is a hex digit and would otherwise be read as part of \xFF.
    EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // Two bytes of one cut character give one U+FFFD, not two.
    EXPECT_EQ(utf8::lossy("a" + smile.substr(0, 2)), "a\xEF\xBF\xBD");
}
