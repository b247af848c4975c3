/*
 * Checks loading Whisper weights and configuration from small files written to temporary folders.
 * The checkpoints come from whisperTensorTable, the same table that describes the slots of a
 * WhisperWeights, so names and shapes need no second list here. Tests alter that set of tensors,
 * save it, load it, and then compare values and types or search the error text. The last test does
 * the same for config.json, with good and bad contents.
 */
#include "Base/Error.h"
#include "Engine/Speech/Whisper/WhisperLoadError.h"
#include "Engine/Speech/Whisper/WhisperWeights.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <fstream>
#include <functional>

using namespace corvane;

namespace {

// The mel bins (4) differ from the model width (8), so swapped convolution axes show up in a shape
// check. The width divides evenly by the two heads, as the config reader demands of real files.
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
    // The table needs a weights object for its slots to point into. Nothing is loaded into this
    // one; the loop takes just names and shapes from the slots.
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

// Returns the message of a failed load, or an empty string when the load succeeds. Other exception
// types are not caught here, so they fail the calling test.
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
    // The checkpoint holds this kernel as (8, 4, 3): output channels, input channels, taps. MLX
    // wants the channels last, hence (8, 3, 4), and the transpose below swaps the last two axes to
    // match.
    EXPECT_EQ(weights.conv1.shape(), (mx::Shape { 8, 3, 4 }));
    auto expected = mx::transpose(mx::astype(tensors.at("model.encoder.conv1.weight"), mx::float32), { 0, 2, 1 });
    EXPECT_TRUE(mx::array_equal(weights.conv1, expected).item<bool>());
    EXPECT_TRUE(mx::array_equal(weights.decoderLayers[1].cross.valueBias,
                                mx::astype(tensors.at("model.decoder.layers.1.encoder_attn.v_proj.bias"), mx::float32))
                    .item<bool>());
}

TEST(WhisperWeights, TheDecoderStepMatricesGoToFloat16OnlyWhereNoValueChanges)
{
    // GIVEN float16 values stored as float32, but one decoder matrix with a value float16 lacks
    test::TempDir dir;
    const auto config = smallConfig();
    auto tensors = checkpoint(config);
    // Widening float16 to float32 is exact, so these values can go back to float16 without a
    // change.
    for (auto& [name, tensor] : tensors) tensor = mx::astype(tensor, mx::float32);
    auto& up = tensors.at("model.decoder.layers.0.fc1.weight");
    // One third has no finite binary form, so float32 and float16 round it differently and a round
    // trip changes it. It replaces the first column and the rest of the matrix is kept, which
    // shows that a few such values hold back the whole matrix. As up refers into the map, save
    // writes the altered tensor.
    up = mx::concatenate({ mx::full({ up.shape(0), 1 }, 1.0f / 3.0f), mx::slice(up, { 0, 1 }, up.shape()) }, 1);
    save(dir, tensors);
    const auto weights = WhisperWeights::load(dir.path(), config);
    // THEN the step matrices are float16 and equal to the checkpoint's, the odd one stays float32
    const auto& layer = weights.decoderLayers[1];
    // Layer 1 was left untouched, so its step matrices can narrow; the altered matrix sits in
    // layer 0.
    for (const auto* matrix : { &layer.attention.query, &layer.attention.key, &layer.cross.out, &layer.feedForward.down,
                                &weights.tokenEmbedding }) {
        EXPECT_EQ(matrix->dtype(), mx::float16);
    }
    // Widening back to float32 before comparing shows that narrowing lost nothing.
    EXPECT_TRUE(mx::array_equal(mx::astype(layer.feedForward.up, mx::float32),
                                tensors.at("model.decoder.layers.1.fc1.weight")).item<bool>());
    EXPECT_EQ(weights.decoderLayers[0].feedForward.up.dtype(), mx::float32);
    EXPECT_TRUE(mx::array_equal(weights.decoderLayers[0].feedForward.up, up).item<bool>());
    // the cross keys and values, the encoder and the biases stay float32
    EXPECT_EQ(layer.cross.key.dtype(), mx::float32);
    EXPECT_EQ(layer.cross.value.dtype(), mx::float32);
    EXPECT_EQ(layer.feedForward.upBias.dtype(), mx::float32);
    EXPECT_EQ(weights.encoderLayers[0].attention.query.dtype(), mx::float32);
    std::size_t bytes = 0;
    // The table takes a non-const reference, though this loop just reads sizes. Summing nbytes
    // counts two bytes for a float16 value and four for a float32 one, so bytes has to reflect the
    // types after narrowing.
    for (auto& slot : whisperTensorTable(const_cast<WhisperWeights&>(weights), config)) bytes += slot.target->nbytes();
    EXPECT_EQ(weights.bytes, bytes);
}

TEST(WhisperWeights, NamesEveryMissingMisshapenOrUnusedTensorInOneError)
{
    using Tensors = std::unordered_map<std::string, mx::array>;
    struct Case {
        const char* what;
        // Damages a complete checkpoint in place, before it is saved.
        std::function<void(Tensors&)> spoil;
        std::vector<std::string> named;
    } cases[] = {
        { "two missing and one misshapen",
          [](Tensors& t) {
              t.erase("model.decoder.layers.1.fc2.bias");
              t.erase("model.encoder.layer_norm.weight");
              // Width 8 calls for an (8, 8) matrix; the message must give both the shape found and
              // the one wanted.
              t.insert_or_assign("model.encoder.layers.0.self_attn.k_proj.weight", mx::zeros({ 8, 7 }));
          },
          { "model.decoder.layers.1.fc2.bias", "model.encoder.layer_norm.weight",
            "k_proj.weight has the shape (8, 7), not (8, 8)" } },
        // A key bias would be dropped silently: the checkpoint is not the model we run.
        { "unused tensors",
          [](Tensors& t) {
              t.emplace("model.decoder.layers.0.self_attn.k_proj.bias", mx::zeros({ 8 }));
              t.emplace("model.encoder.extra.weight", mx::zeros({ 2 }));
          },
          { "does not use", "model.decoder.layers.0.self_attn.k_proj.bias", "model.encoder.extra.weight" } },
    };
    const auto config = smallConfig();
    for (const auto& c : cases) {
        // A fresh folder and checkpoint per case keep one case's damage out of the next.
        test::TempDir dir;
        auto tensors = checkpoint(config);
        c.spoil(tensors);
        save(dir, tensors);
        const auto message = loadError(dir, config);
        // Every fragment must occur in the same message, so a load that stopped at the first bad
        // tensor would fail here.
        for (const auto& name : c.named) {
            EXPECT_NE(message.find(name), std::string::npos) << c.what << ": " << message;
        }
    }

    test::TempDir dir;
    // This folder is still empty, so the error has to name the file that was looked for. The next
    // check has the file present but unreadable as safetensors.
    EXPECT_NE(loadError(dir, config).find("model.safetensors"), std::string::npos);
    std::ofstream(dir / "model.safetensors") << "not a checkpoint";
    EXPECT_NE(loadError(dir, config).find("cannot be read"), std::string::npos);
}

TEST(WhisperWeights, TheTiedOutputProjectionIsAcceptedAndALoadStopsBetweenTensorsWhenAsked)
{
    test::TempDir dir;
    const auto config = smallConfig();
    auto tensors = checkpoint(config);
    // A copy of the token embedding under a second name. Unlike the extra tensors in the test
    // above, it must not be reported as unused.
    tensors.emplace("proj_out.weight", tensors.at("model.decoder.embed_tokens.weight"));
    save(dir, tensors);
    EXPECT_EQ(loadError(dir, config), "");

    // Asked to stop at the fifth tensor: the load ends there, with the cancellation.
    int asked = 0;
    // The callback returns true on its fifth call. Cancelled has to come out as itself and not as
    // a WhisperLoadError, so a caller can tell a stop from a bad checkpoint.
    EXPECT_THROW(WhisperWeights::load(dir.path(), config, [&] { return ++asked == 5; }), Cancelled);
    // A count still at five shows that the load did not ask again after being told to stop.
    EXPECT_EQ(asked, 5);
}

TEST(WhisperConfig, ReadsTheCheckpointsConfigAndRejectsOthers)
{
    test::TempDir dir;
    // The feed-forward widths and context lengths are left out, and the read must still succeed.
    std::ofstream(dir / "config.json") << R"({"model_type": "whisper", "num_mel_bins": 128, "d_model": 1280,
        "encoder_layers": 32, "encoder_attention_heads": 20, "decoder_layers": 4, "decoder_attention_heads": 20,
        "vocab_size": 51866})";
    const auto config = WhisperConfig::read(dir / "config.json");
    EXPECT_EQ(config.melBins, 128);
    EXPECT_EQ(config.decoderLayers, 4);
    EXPECT_EQ(config.vocabSize, 51866);
    // In turn: another model type, JSON cut short, a negative width, and a width that does not
    // divide by its heads (100 = 14 × 7 + 2).
    for (const char* bad : { R"({"model_type": "gpt2"})", "{", R"({"model_type": "whisper", "d_model": -3})",
                             R"({"model_type": "whisper", "d_model": 100, "encoder_attention_heads": 7})" }) {
        std::ofstream(dir / "config.json") << bad;
        EXPECT_THROW(WhisperConfig::read(dir / "config.json"), WhisperLoadError) << bad;
    }
    EXPECT_THROW(WhisperConfig::read(dir / "missing.json"), WhisperLoadError);
}
