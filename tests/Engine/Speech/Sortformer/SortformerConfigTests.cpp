/*
 * Checks that a model's YAML configuration parses to the expected values, that broken
 * configurations are refused, and that a configuration disagreeing with the checkpoint's tensors
 * is refused too. The tests share one unpacked archive, whose YAML text they parse as it stands or
 * edit in a copy. Refusals are compared by message, so a rewording of the errors in the parser or
 * the weight loader shows up here.
 */
#include "Engine/Speech/Sortformer/CheckpointError.h"
#include "Engine/Speech/Sortformer/SortformerConfig.h"
#include "Engine/Speech/Sortformer/SortformerWeights.h"
#include "Engine/Speech/Sortformer/TorchCheckpoint.h"
#include "tests/Engine/Speech/Sortformer/SortformerFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace corvane {
namespace {

using testing::HasSubstr;

// Owns the directory as well as the text, because the weights test later reads the checkpoint from
// that same directory.
struct Unpacked {
    test::TempDir dir;
    std::string yaml;
    Unpacked()
    {
        NemoArchive::unpack(test::sortformerFixtures / "sortformer-tiny.nemo", dir.path());
        std::ifstream in(dir / "model_config.yaml");
        std::ostringstream text;
        text << in.rdbuf();
        yaml = text.str();
    }
};

const Unpacked& unpacked()
{
    // Built on the first call and kept until the program exits, so the directory outlasts every
    // test that reads from it.
    static const Unpacked u;
    return u;
}

// Catches CheckpointError only; any other exception reaches the test framework and fails the test.
std::string refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CheckpointError& error) {
        return error.what();
    }
    // Contains none of the expected fragments, so an action that is wrongly accepted fails the
    // substring match.
    return "(not refused)";
}

TEST(SortformerConfig, ReadsTheDimensionsAndStreamingParametersOfTheModel)
{
    const auto c = SortformerConfig::parse(unpacked().yaml);
    EXPECT_EQ(c.melBins, 128);
    EXPECT_EQ(c.windowLength, 400);
    EXPECT_EQ(c.hopLength, 160);
    EXPECT_EQ(c.subsampling, 8);
    EXPECT_EQ(c.encoderDim, 64);
    EXPECT_EQ(c.encoderLayers, 2);
    EXPECT_EQ(c.transformerDim, 32);
    EXPECT_EQ(c.speakers, 4);
    EXPECT_EQ(c.speakerCacheLength, 188);
    EXPECT_EQ(c.fifoLength, 188);
    EXPECT_EQ(c.chunkLength, 188);
    EXPECT_EQ(c.chunkRightContext, 1);
    EXPECT_EQ(c.cacheUpdatePeriod, 188);
    EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
    // A hop of 160 samples at 16000 Hz is 0.01 s, and subsampling by 8 makes that 0.08 s.
    EXPECT_DOUBLE_EQ(c.frameDuration(), 0.08);
}

TEST(SortformerConfig, RefusesConfigurationsTheModelCannotRunWith)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* error;
    };
    // Patterns carry indentation and line ends to pin whole lines, since only the first match is
    // replaced. An empty replacement deletes the line.
    const std::vector<Case> cases {
        { "another sample rate", "sample_rate: 16000\n  window_stride", "sample_rate: 8000\n  window_stride", "8000 Hz" },
        { "no layer count", "  n_layers: 2\n", "", "n_layers is missing" },
        { "a word for a number", "  n_heads: 4\n", "  n_heads: four\n", "n_heads is not a whole number" },
        { "heads that do not divide the width", "  n_heads: 4\n", "  n_heads: 5\n", "heads" },
        { "features the encoder does not take", "  feat_in: 128\n", "  feat_in: 80\n", "features" },
        { "a cache too short for four speakers", "  spkcache_len: 188\n", "  spkcache_len: 8\n", "speaker cache" },
        { "a negative width", "  hidden_size: 32\n", "  hidden_size: -32\n", "out of range" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so one case's damage never reaches the next.
        auto yaml = unpacked().yaml;
        const auto at = yaml.find(c.from);
        // A pattern gone from the fixture stops the test here, before replace is given npos.
        ASSERT_NE(at, std::string::npos);
        yaml.replace(at, std::string(c.from).size(), c.to);
        EXPECT_THAT(refusal([&] { SortformerConfig::parse(yaml); }), HasSubstr(c.error));
    }
    EXPECT_THAT(refusal([] { SortformerConfig::parse("{ not: [yaml"); }), HasSubstr("not YAML"));
    EXPECT_THAT(refusal([] { SortformerConfig::parse("- a list"); }), HasSubstr("not a map"));
    EXPECT_THAT(refusal([] { SortformerConfig::parse("encoder: {}"); }), HasSubstr("preprocessor is missing"));
}

// A configuration that does not describe the checkpoint names the first tensor that differs.
TEST(SortformerConfig, WeightsOfAnotherShapeAreRefused)
{
    const auto checkpoint = TorchCheckpoint::read(unpacked().dir / "model_weights.ckpt");
    const auto good = SortformerConfig::parse(unpacked().yaml);
    EXPECT_NO_THROW(SortformerWeights::from(checkpoint, good));

    // Only the output width changes; the input width of 512 does not depend on encoderDim.
    auto wider = good;
    wider.encoderDim = 128;
    EXPECT_THAT(refusal([&] { SortformerWeights::from(checkpoint, wider); }),
                HasSubstr("encoder.pre_encode.out.weight is (64, 512) where the configuration needs (128, 512)"));
    auto deeper = good;
    // Layers count from zero, so asking for three makes index 2 the first one absent.
    deeper.transformerLayers = 3;
    EXPECT_THAT(refusal([&] { SortformerWeights::from(checkpoint, deeper); }), HasSubstr("lacks the tensor transformer_encoder.layers.2"));
    auto kernel = good;
    kernel.convKernel = 7;
    EXPECT_THAT(refusal([&] { SortformerWeights::from(checkpoint, kernel); }), HasSubstr("depthwise_conv.weight"));
}

} // namespace
} // namespace corvane
