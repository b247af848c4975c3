/*
 * Builds a tiny Parakeet model folder on disk, so that loading can be exercised without the real
 * weights. The JSON builders return plain values that a caller can alter before writing them.
 * toyFolder ties the parts together: it writes the three JSON files, reads the config back and
 * fills a weight file from the tensor table for that config, so names and shapes follow the
 * config.
 */
#pragma once

#include "Engine/Speech/Parakeet/ParakeetConfig.h"
#include "Engine/Speech/Parakeet/ParakeetWeights.h"
#include "tests/support/TempDir.h"

#include <mlx/io.h>
#include <mlx/ops.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

namespace corvane::test {

namespace fs = std::filesystem;
using nlohmann::json;

//! A model of the real layout at toy size: two layers, width 16, eight mels.
inline json toyConfig()
{
    // Some values must agree with the other builders: the 8 mel bins equal feature_size in
    // toyProcessor, and vocab_size 7 covers ids 0 to 6 of toyTokenizer, the blank being 6.
    return json::parse(R"({
      "architectures": ["ParakeetForTDT"], "blank_token_id": 6, "decoder_hidden_size": 8,
      "durations": [0, 1, 2], "hidden_act": "relu", "max_symbols_per_step": 10, "num_decoder_layers": 1,
      "vocab_size": 7,
      "encoder_config": { "attention_bias": false, "conv_kernel_size": 3, "convolution_bias": false,
        "hidden_act": "silu", "hidden_size": 16, "intermediate_size": 32, "num_attention_heads": 2,
        "num_hidden_layers": 2, "num_key_value_heads": 2, "num_mel_bins": 8, "scale_input": false,
        "subsampling_conv_channels": 4, "subsampling_conv_kernel_size": 3, "subsampling_conv_stride": 2,
        "subsampling_factor": 8 } })");
}

inline json toyProcessor()
{
    // A hop of 160 samples at 16000 Hz is 10 ms, so subsampling by 8 gives encoder frames of 80
    // ms.
    return json::parse(R"({ "feature_extractor": { "feature_size": 8, "hop_length": 160, "n_fft": 512,
      "preemphasis": 0.97, "sampling_rate": 16000, "win_length": 400 } })");
}

// With withBlank false, id 6 has no entry here although toyConfig still names it as
// blank_token_id.
inline json toyTokenizer(bool withBlank = true)
{
    json tokenizer = { { "model", { { "vocab", { { "<unk>", 0 }, { "\xE2\x96\x81hi", 1 }, { "s", 2 }, { ".", 3 },
                                                 { "\xE2\x96\x81yo", 4 }, { "<pad>", 5 } } } } } };
    tokenizer["added_tokens"] = json::array({ { { "id", 0 }, { "content", "<unk>" }, { "special", true } } });
    if (withBlank) {
        tokenizer["added_tokens"].push_back({ { "id", 6 }, { "content", "<blank>" }, { "special", true } });
    }
    return tokenizer;
}

inline void writeJSON(const fs::path& file, const json& value)
{
    std::ofstream(file) << value.dump();
}

//! Every tensor the toy config's table names, filled with ones.
inline void writeToyWeights(const fs::path& folder, const ParakeetConfig& config, const std::string& drop = {})
{
    ParakeetWeights weights;
    std::unordered_map<std::string, mx::array> tensors;
    for (const auto& slot : parakeetTensorTable(weights, config)) {
        if (slot.name == drop) continue;
        const mx::Shape shape(slot.shape.begin(), slot.shape.end());
        // A slot without a target gets a scalar integer 0 instead of ones, so its name is still
        // present in the file.
        tensors.emplace(slot.name, slot.target ? mx::ones(shape, mx::float32) : mx::array(0));
    }
    mx::save_safetensors((folder / "model.safetensors").string(), tensors);
}

inline fs::path toyFolder(const test::TempDir& dir)
{
    const auto folder = dir / "toy";
    fs::create_directories(folder);
    writeJSON(folder / "config.json", toyConfig());
    writeJSON(folder / "processor_config.json", toyProcessor());
    writeJSON(folder / "tokenizer.json", toyTokenizer());
    // Comes after the JSON files because the shapes depend on the config read from this folder.
    writeToyWeights(folder, ParakeetConfig::read(folder));
    return folder;
}

} // namespace corvane::test
