#include "Engine/Speech/Whisper/WhisperLoadError.h"
#include "Engine/Speech/Whisper/WhisperWeights.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <fstream>

using namespace corvane;

namespace {

WhisperConfig smallConfig()
{
    WhisperConfig c;
    c.melBins = 4;
    c.vocabSize = 10;
    c.modelWidth = 8;
    c.encoderLayers = 1;
    c.encoderHeads = 2;
    c.encoderFeedForward = 16;
    c.decoderLayers = 2;
    c.decoderHeads = 2;
    c.decoderFeedForward = 16;
    c.audioContext = 6;
    c.textContext = 5;
    return c;
}

//! A checkpoint with every tensor of the table, in float16 like the large checkpoints.
std::unordered_map<std::string, mx::array> checkpoint(const WhisperConfig& config)
{
    WhisperWeights scratch;
    std::unordered_map<std::string, mx::array> tensors;
    for (const auto& slot : whisperTensorTable(scratch, config)) {
        tensors.emplace(slot.name, mx::astype(mx::random::normal(mx::Shape(slot.shape.begin(), slot.shape.end())),
                                              mx::float16));
    }
    return tensors;
}

void save(const test::TempDir& dir, const std::unordered_map<std::string, mx::array>& tensors)
{
    mx::save_safetensors((dir / "model.safetensors").string(), tensors);
}

std::string loadError(const test::TempDir& dir, const WhisperConfig& config)
{
    try {
        WhisperWeights::load(dir.path(), config);
    } catch (const WhisperLoadError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(WhisperWeights, LoadsEveryTensorAsFloat32WithConvolutionsInMlxLayout)
{
    test::TempDir dir;
    const auto config = smallConfig();
    auto tensors = checkpoint(config);
    save(dir, tensors);
    const auto weights = WhisperWeights::load(dir.path(), config);
    EXPECT_EQ(weights.decoderLayers.size(), 2u);
    EXPECT_EQ(weights.conv1.dtype(), mx::float32);
    EXPECT_EQ(weights.conv1.shape(), (mx::Shape { 8, 3, 4 }));
    auto expected = mx::transpose(mx::astype(tensors.at("model.encoder.conv1.weight"), mx::float32), { 0, 2, 1 });
    EXPECT_TRUE(mx::array_equal(weights.conv1, expected).item<bool>());
    EXPECT_TRUE(mx::array_equal(weights.decoderLayers[1].cross.valueBias,
                                mx::astype(tensors.at("model.decoder.layers.1.encoder_attn.v_proj.bias"), mx::float32))
                    .item<bool>());
}

TEST(WhisperWeights, NamesAMissingOrMisshapenTensor)
{
    test::TempDir dir;
    const auto config = smallConfig();
    auto tensors = checkpoint(config);
    tensors.erase("model.decoder.layers.1.fc2.bias");
    save(dir, tensors);
    EXPECT_NE(loadError(dir, config).find("model.decoder.layers.1.fc2.bias"), std::string::npos);

    tensors = checkpoint(config);
    tensors.insert_or_assign("model.encoder.layers.0.self_attn.k_proj.weight", mx::zeros({ 8, 7 }));
    save(dir, tensors);
    const auto message = loadError(dir, config);
    EXPECT_NE(message.find("k_proj.weight has the shape (8, 7), not (8, 8)"), std::string::npos) << message;

    std::filesystem::remove(dir / "model.safetensors");
    EXPECT_NE(loadError(dir, config).find("model.safetensors"), std::string::npos);
    std::ofstream(dir / "model.safetensors") << "not a checkpoint";
    EXPECT_NE(loadError(dir, config).find("cannot be read"), std::string::npos);
}

TEST(WhisperConfig, ReadsTheCheckpointsConfigAndRejectsOthers)
{
    test::TempDir dir;
    std::ofstream(dir / "config.json") << R"({"model_type": "whisper", "num_mel_bins": 128, "d_model": 1280,
        "encoder_layers": 32, "encoder_attention_heads": 20, "decoder_layers": 4, "decoder_attention_heads": 20,
        "vocab_size": 51866})";
    const auto config = WhisperConfig::read(dir / "config.json");
    EXPECT_EQ(config.melBins, 128);
    EXPECT_EQ(config.decoderLayers, 4);
    EXPECT_EQ(config.vocabSize, 51866);
    for (const char* bad : { R"({"model_type": "gpt2"})", "{", R"({"model_type": "whisper", "d_model": -3})",
                             R"({"model_type": "whisper", "d_model": 100, "encoder_attention_heads": 7})" }) {
        std::ofstream(dir / "config.json") << bad;
        EXPECT_THROW(WhisperConfig::read(dir / "config.json"), WhisperLoadError) << bad;
    }
    EXPECT_THROW(WhisperConfig::read(dir / "missing.json"), WhisperLoadError);
}
