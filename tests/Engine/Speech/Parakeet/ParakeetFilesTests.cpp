/*
 * Covers what surrounds Parakeet inference: reading the model folder, turning tokens into text and
 * words, choosing a language hint and planning windows over long audio. The folder tests start
 * from a small valid toy model and damage or remove one part of it, then compare the load error
 * with the verdict of isComplete. Loading runs from config to vocabulary to weights, since the
 * later steps take values from the config. The vocabulary, hint and window tests need no files and
 * work on literal values.
 */
#include "Engine/Speech/Parakeet/ParakeetConfig.h"
#include "Engine/Speech/Parakeet/ParakeetLoadError.h"
#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"
#include "Engine/Speech/Parakeet/ParakeetVocabulary.h"
#include "Engine/Speech/Parakeet/ParakeetWeights.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"
#include "tests/Engine/Speech/Parakeet/ToyParakeet.h"

#include <gtest/gtest.h>
#include <mlx/io.h>
#include <mlx/ops.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace corvane;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace corvane::test;

namespace {

// Turns only a ParakeetLoadError into text; an exception of another type passes through and fails
// the calling test.
std::string loadError(const std::function<void()>& load)
{
    try {
        load();
    } catch (const ParakeetLoadError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ParakeetFiles, AWholeToyFolderLoadsAndIsComplete)
{
    test::TempDir dir;
    const auto folder = toyFolder(dir);
    const auto config = ParakeetConfig::read(folder);
    EXPECT_EQ(config.subsamplingStages(), 3);
    // Each of the three stages halves the frame count and rounds up, which is why 25 gives 13 and
    // not 12.
    EXPECT_EQ(config.encoderFrames(100), 13); // 100 → 50 → 25 → 13
    // Three halvings put 8 input frames into one encoder frame, so 0.08 s corresponds to input
    // frames of 0.01 s.
    EXPECT_DOUBLE_EQ(config.secondsPerFrame(), 0.08);
    const auto weights = ParakeetWeights::load(folder, config);
    EXPECT_EQ(weights.layers.size(), 2u);
    EXPECT_EQ(weights.layers[0].convolution.depthwise.shape(), (mx::Shape { 3, 16 }));
    EXPECT_TRUE(ParakeetModel::isComplete(folder));
}

TEST(ParakeetFiles, BadFilesGiveAClearErrorNamingTheCause)
{
    // GIVEN a whole toy folder WHEN one file is spoiled THEN loading throws a load error
    // that names what is wrong, and the folder no longer counts as complete where the
    // damage is in the bytes.
    struct Case {
        const char* name;
        // Receives a complete toy folder and damages one file in it.
        std::function<void(const fs::path&)> spoil;
        const char* message;
        // What isComplete must still answer after the damage: true where the files stay
        // well-formed and only their content is wrong.
        bool complete;
    };
    // Cutting 100 bytes off the weights leaves the safetensors header at the front of the file
    // intact, but the tensor data it describes is now too short. The case of the missing tensor
    // writes a valid file that lacks one entry, so only loading notices it.
    const std::vector<Case> cases {
        { "another architecture",
          [](const fs::path& f) {
              auto c = toyConfig();
              c["architectures"] = { "WhisperForConditionalGeneration" };
              writeJSON(f / "config.json", c);
          },
          "ParakeetForTDT", true },
        { "a missing key",
          [](const fs::path& f) {
              auto c = toyConfig();
              c["encoder_config"].erase("hidden_size");
              writeJSON(f / "config.json", c);
          },
          "hidden_size", true },
        { "a tokenizer without the blank",
          [](const fs::path& f) { writeJSON(f / "tokenizer.json", toyTokenizer(false)); }, "<blank>", true },
        { "a missing tensor",
          [](const fs::path& f) { writeToyWeights(f, ParakeetConfig::read(f), "joint.head.bias"); },
          "lacks joint.head.bias", true },
        { "a truncated weights file",
          [](const fs::path& f) { fs::resize_file(f / "model.safetensors", fs::file_size(f / "model.safetensors") - 100); },
          "model.safetensors", false },
        { "half-written JSON",
          [](const fs::path& f) { std::ofstream(f / "tokenizer.json") << R"({"model": {"vocab": {"<unk>")"; },
          "tokenizer.json", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so damage from one cannot show up in the next.
        test::TempDir dir;
        const auto folder = toyFolder(dir);
        c.spoil(folder);
        const auto message = loadError([&] {
            // The first step that fails supplies the message, so each case has to leave the steps
            // before it working.
            const auto config = ParakeetConfig::read(folder);
            ParakeetVocabulary::load(folder, config.blankID, config.vocabSize);
            ParakeetWeights::load(folder, config);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(ParakeetModel::isComplete(folder), c.complete);
    }
}

TEST(ParakeetFiles, AMissingFileMeansNotDownloadedAndNotReady)
{
    test::TempDir dir;
    ParakeetModel model(dir / "parakeetV3");
    EXPECT_FALSE(test::syncAwait(model.isDownloaded()));
    const auto folder = model.folder();
    // fs::copy does not create missing parent directories. The model folder itself is left for the
    // copy to create.
    fs::create_directories(folder.parent_path());
    fs::copy(toyFolder(dir), folder, fs::copy_options::recursive);
    EXPECT_TRUE(test::syncAwait(model.isDownloaded()));
    // One absent file is enough to make the whole model count as not downloaded.
    fs::remove(folder / "processor_config.json");
    EXPECT_FALSE(test::syncAwait(model.isDownloaded()));
    // Removal has to work on an incomplete folder too, and it takes away the directory given to
    // the constructor.
    test::syncAwait(model.remove());
    EXPECT_FALSE(fs::exists(dir / "parakeetV3"));
}

TEST(ParakeetVocabulary, WritesTextAndGroupsTimedTokensIntoWords)
{
    // The flags run parallel to the pieces and mark ids 0, 5 and 6 as special, which keeps them
    // out of decoded text.
    const ParakeetVocabulary vocabulary({ "<unk>", "\xE2\x96\x81hi", "s", ".", "\xE2\x96\x81yo", "<pad>", "<blank>" },
                                        { true, false, false, false, false, true, true });
    // Ids 6 and 0 are dropped, "s" and "." join the piece before them, and the mark in front of
    // "yo" becomes a space. The mark on "hi" leaves no space at the start of the text.
    EXPECT_EQ(vocabulary.decode({ 1, 2, 6, 3, 4, 0 }), "his. yo");
    EXPECT_EQ(vocabulary.decode({ 0, 4, 1 }), "yo hi");
    // A punctuation piece takes no time of its own: it sits at the end of the token before.
    const std::vector<ParakeetToken> tokens { { 1, "\xE2\x96\x81hi", 0.16, 0.32 },
                                              { 2, "s", 0.32, 0.40 },
                                              { 3, ".", 0.48, 0.56 },
                                              { 4, "\xE2\x96\x81yo", 0.80, 0.96 } };
    const auto words = ParakeetVocabulary::words(tokens);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "his.");
    EXPECT_DOUBLE_EQ(words[0].start, 0.16);
    // This is the end of "s"; the full stop's own end, 0.56, must not stretch the word.
    EXPECT_DOUBLE_EQ(words[0].end, 0.40);
    // The full stop still counts as a token of the word, even though it adds no time.
    EXPECT_EQ(words[0].tokenCount, 3u);
    EXPECT_EQ(words[1].text, "yo");
    // An index into tokens, not a vocabulary id: "yo" is the fourth token and has id 4.
    EXPECT_EQ(words[1].firstToken, 3u);
    // A word may begin without the mark when it is the first token.
    EXPECT_EQ(ParakeetVocabulary::words({ { 2, "s", 0, 0.08 } }).front().text, "s");
}

TEST(ParakeetHint, OnlyTheExactCodesOfTheModelPass)
{
    // Codes are compared as they stand: "EN" is not lowered and "en-US" is not shortened to "en".
    // A language outside the model's set gives no hint and no error.
    const std::vector<std::pair<std::optional<Language>, std::optional<std::string>>> cases {
        { std::nullopt, std::nullopt },          { Language { "en" }, "en" },          { Language { "bs" }, "bs" },
        { Language { "el" }, "el" },             { Language { "EN" }, std::nullopt }, { Language { "en-US" }, std::nullopt },
        { Language { "ja" }, std::nullopt },     { Language { "" }, std::nullopt },
    };
    for (const auto& [language, hint] : cases) {
        EXPECT_EQ(ParakeetModel::hint(language), hint) << (language ? language->code : "none");
    }
    EXPECT_EQ(ParakeetRecognizer::hintLanguages().size(), 28u);
}

TEST(ParakeetWindows, LongBuffersAreCoveredByOverlappingWindows)
{
    const ParakeetWindowPlan plan;
    EXPECT_TRUE(plan.windows(0).empty());
    // A buffer shorter than a window gives one window cut to its length, and exactly 25 s still
    // gives one.
    EXPECT_EQ(plan.windows(16000), (std::vector<ParakeetWindow> { { 0, 16000 } }));
    EXPECT_EQ(plan.windows(25 * 16000), (std::vector<ParakeetWindow> { { 0, 25 * 16000 } }));
    // Windows of 25 s that overlap by 5 s start 20 s apart, at 0, 20 and 40 s; the last is cut off
    // at the end of the buffer.
    EXPECT_EQ(plan.windows(50 * 16000), (std::vector<ParakeetWindow> {
                                            { 0, 25 * 16000 }, { 20 * 16000, 45 * 16000 }, { 40 * 16000, 50 * 16000 } }));
    // Two hours: every window is at most 25 s and consecutive ones overlap by 5 s.
    const auto windows = plan.windows(std::size_t(7200) * 16000);
    EXPECT_EQ(windows.back().end, std::size_t(7200) * 16000);
    for (std::size_t i = 1; i < windows.size(); ++i) {
        // Both sides count samples: the first pair gives 400,000 - 320,000 = 80,000, which is 5 s.
        EXPECT_EQ(windows[i - 1].end - windows[i].begin, plan.overlap);
    }
}

TEST(ParakeetWindows, TheCutFallsInTheWidestPauseAwayFromTheEdges)
{
    const ParakeetWindowPlan plan; // overlap [20, 25) s, margins of 1.5 s: pauses in [21.5, 23.5]
    auto word = [](double start, double end) { return ParakeetWord { "w", start, end, 0, 1 }; };
    // The widest pause near an edge (20.2 to 21.0) is passed over for the widest inside.
    const std::vector<ParakeetWord> words { word(19.8, 20.2), word(21.0, 21.9), word(22.1, 22.6),
                                            word(23.0, 23.2), word(24.5, 25.0) };
    // The pause from 22.6 to 23.0 wins with 0.4 s over the 0.2 s after 21.9, and the cut is its
    // middle. The longer pause from 23.2 to 24.5 runs past the margin at 23.5 and is not chosen
    // either.
    EXPECT_DOUBLE_EQ(plan.cut(words, 20, 25), 22.8);
    // Without words there is no pause to choose, so the cut is the middle of the overlap, (20 +
    // 25) / 2.
    EXPECT_DOUBLE_EQ(plan.cut({}, 20, 25), 22.5);
}
