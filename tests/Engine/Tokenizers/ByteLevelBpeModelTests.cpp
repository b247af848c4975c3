/*
 * Compares ByteLevelBpe with ids stored from a reference tokenizer, over real tokenizer files and
 * mixed texts. For each text it encodes, decodes the ids in one go, then pushes them one by one
 * through StreamingDetokenizer and expects the same text. The split variant rewrites SmolLM2's
 * description in memory, so a second pre-tokenizer layout is covered with the same vocabulary. A
 * separate test loads from a folder and checks special tokens and id lookups.
 */
#include "Engine/Tokenizers/ByteLevelBpe.h"
#include "Engine/Tokenizers/StreamingDetokenizer.h"
#include "Engine/Tokenizers/Utf8.h"
#include "tests/support/TestModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace corvane;

namespace {

// Binary mode keeps line endings as stored, with no translation on Windows.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path casesFolder()
{
    return std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "Engine" / "Tokenizers" / "cases";
}

//! SmolLM2's vocabulary with the regex Split pre-tokenizer, NFC and list-form merges of the
//! larger chat tokenizers; make_cases.py builds the same description for the reference.
std::string splitVariant(const std::string& tokenizerJson)
{
    auto d = nlohmann::json::parse(tokenizerJson);
    d["normalizer"] = { { "type", "NFC" } };
    // Alternatives are tried from left to right, and digits match one at a time. For example "it's
    // 12" splits into "it", "'s", a lone space, "1" and "2": the space cannot join a digit, so it
    // falls through to the last alternative.
    const std::string pattern = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*)"
                                R"(|\s*[\r\n]+|\s+(?!\S)|\s+)";
    // Isolated makes each match a piece of its own. ByteLevel then just maps bytes to their
    // printable forms, since use_regex is off; left on, it would split the pieces again with its
    // own pattern.
    d["pre_tokenizer"] = { { "type", "Sequence" },
                           { "pretokenizers",
                             { { { "type", "Split" },
                                 { "pattern", { { "Regex", pattern } } },
                                 { "behavior", "Isolated" },
                                 { "invert", false } },
                               { { "type", "ByteLevel" },
                                 { "add_prefix_space", false },
                                 { "trim_offsets", false },
                                 { "use_regex", false } } } } };
    // Turns merges from the string form "a b" into the pair form ["a", "b"]. Cutting at the first
    // space is enough, because byte-level tokens spell the space byte as "Ġ" and so contain no
    // space themselves.
    auto merges = nlohmann::json::array();
    for (const auto& m : d["model"]["merges"]) {
        const auto s = m.get<std::string>();
        const auto space = s.find(' ');
        merges.push_back({ s.substr(0, space), s.substr(space + 1) });
    }
    d["model"]["merges"] = merges;
    return d.dump();
}

// One run of the suite; split selects the rewritten description instead of the file as it stands.
struct Source {
    const char* caseFile;
    const char* repo;
    bool split;
};

// GoogleTest prints parameters with this operator; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Source& s) { return out << s.caseFile; }

class ByteLevelBpeAgainstReference : public ::testing::TestWithParam<Source> {};

} // namespace

TEST_P(ByteLevelBpeAgainstReference, IdsMatchAndDecodingGivesTheTextBack)
{
    // GIVEN the real tokenizer.json and the reference tokenizer's ids for mixed texts
    const auto folder = test::modelFolder(GetParam().repo, { "*.json" });
    const auto json = readText(folder / "tokenizer.json");
    const auto tokenizer = ByteLevelBpe::fromJsonText(GetParam().split ? splitVariant(json) : json);
    const auto cases = nlohmann::json::parse(readText(casesFolder() / (std::string(GetParam().caseFile) + ".json")));
    // Guards against a nearly empty case file, with which the loop would pass while checking
    // little.
    ASSERT_GT(cases.size(), 10u);

    bool someCharacterSpansTokens = false;
    for (const auto& c : cases) {
        const auto text = c["text"].get<std::string>();
        // A case carries "decoded" where decoding does not give the input back, as when NFC
        // composes "e" and a combining accent into one character.
        const auto expected = c.value("decoded", text);
        // WHEN encoding
        const auto ids = tokenizer.encode(text);
        // THEN the ids are the reference's, and decoding gives the text back
        EXPECT_EQ(ids, c["ids"].get<std::vector<int>>()) << text;
        EXPECT_EQ(tokenizer.decode(ids), expected) << text;

        // AND streaming gives whole characters only, and the same text in the end
        StreamingDetokenizer stream(tokenizer);
        std::string joined;
        for (auto id : ids) {
            const auto chunk = stream.push(id);
            // lossy replaces malformed UTF-8, so a chunk that comes through unchanged holds no
            // partial character.
            EXPECT_EQ(utf8::lossy(chunk), chunk);
            // An empty chunk for a token that has bytes means the stream is holding them until the
            // character is complete.
            someCharacterSpansTokens |= chunk.empty() && !tokenizer.tokenBytes(id).empty();
            joined += chunk;
        }
        // Releases what is still held back when the ids end.
        joined += stream.finish();
        EXPECT_EQ(joined, expected);
    }
    EXPECT_TRUE(someCharacterSpansTokens) << "the fixture should hold a character cut across tokens";
}

INSTANTIATE_TEST_SUITE_P(Tokenizers, ByteLevelBpeAgainstReference,
                         ::testing::Values(Source { "smollm2", "HuggingFaceTB/SmolLM2-135M-Instruct", false },
                                           Source { "gpt2", "openai-community/gpt2", false },
                                           Source { "smollm2-split", "HuggingFaceTB/SmolLM2-135M-Instruct", true }),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "smollm2-split" becomes "smollm2_split".
                             std::string name = info.param.caseFile;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(ByteLevelBpeFolder, ReadsSpecialTokenNamesAndLooksTokensUp)
{
    const auto tokenizer = ByteLevelBpe::fromFolder(test::modelFolder("HuggingFaceTB/SmolLM2-135M-Instruct", { "*.json" }));
    EXPECT_EQ(tokenizer.eosToken(), "<|im_end|>");
    EXPECT_EQ(tokenizer.bosToken(), "<|im_start|>");
    EXPECT_EQ(tokenizer.tokenToID("<|im_end|>"), 2);
    EXPECT_EQ(tokenizer.idToToken(2), "<|im_end|>");
    EXPECT_TRUE(tokenizer.isSpecial(2));
    EXPECT_EQ(tokenizer.idToToken(-1), std::nullopt);
    EXPECT_EQ(tokenizer.size(), 49152u);
    // The markers in the text must be encoded as single special tokens; spelled out as ordinary
    // text, they would survive the skipping and "hi" would not stand alone.
    EXPECT_EQ(tokenizer.decode(tokenizer.encode("<|im_start|>hi<|im_end|>"), /*skipSpecialTokens=*/true), "hi");
}
