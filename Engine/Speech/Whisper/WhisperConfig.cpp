/*
 * Turns a Whisper config.json into a checked set of hyperparameters. The file is opened, parsed
 * and confirmed to be a Whisper model before any number is read; each number then passes one range
 * check, and the head counts are tested against the width last. A failed check throws, so the
 * caller gets no half-filled config.
 */
#include "Engine/Speech/Whisper/WhisperConfig.h"

#include "Engine/Speech/Whisper/WhisperLoadError.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace corvane {

namespace {

// An absent key takes the fallback, but a key that is present and unusable throws.
int positiveField(const nlohmann::json& json, const char* key, int fallback)
{
    if (!json.contains(key)) {
        return fallback;
    }
    const auto& value = json.at(key);
    // The range is tested as long long before the narrowing to int, so a huge number is rejected,
    // not truncated.
    if (!value.is_number_integer() || value.get<long long>() <= 0 || value.get<long long>() > 1'000'000) {
        throw WhisperLoadError(std::string("config.json has an invalid ") + key + ".");
    }
    return value.get<int>();
}

} // namespace

WhisperConfig WhisperConfig::read(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) {
        throw WhisperLoadError("The Whisper model has no config.json.");
    }
    // With exceptions off, a syntax error gives a discarded value, which is_object() rejects along
    // with arrays and bare numbers.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        throw WhisperLoadError("config.json of the Whisper model is not valid JSON.");
    }
    if (json.value("model_type", std::string()) != "whisper") {
        throw WhisperLoadError("config.json does not describe a Whisper model.");
    }
    WhisperConfig config;
    config.melBins = positiveField(json, "num_mel_bins", config.melBins);
    config.vocabSize = positiveField(json, "vocab_size", config.vocabSize);
    config.modelWidth = positiveField(json, "d_model", config.modelWidth);
    config.encoderLayers = positiveField(json, "encoder_layers", config.encoderLayers);
    config.encoderHeads = positiveField(json, "encoder_attention_heads", config.encoderHeads);
    config.encoderFeedForward = positiveField(json, "encoder_ffn_dim", config.encoderFeedForward);
    config.decoderLayers = positiveField(json, "decoder_layers", config.decoderLayers);
    config.decoderHeads = positiveField(json, "decoder_attention_heads", config.decoderHeads);
    config.decoderFeedForward = positiveField(json, "decoder_ffn_dim", config.decoderFeedForward);
    config.audioContext = positiveField(json, "max_source_positions", config.audioContext);
    config.textContext = positiveField(json, "max_target_positions", config.textContext);
    // Both head counts are at least 1 here, so the remainders are defined. A width of 384 with 6
    // heads gives 64 per head; 5 heads would leave 4 over and throw.
    if (config.modelWidth % config.encoderHeads != 0 || config.modelWidth % config.decoderHeads != 0) {
        throw WhisperLoadError("config.json: the model width does not divide into the attention heads.");
    }
    return config;
}

} // namespace corvane
