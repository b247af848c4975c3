/*
 * Turns the two JSON files of a checkpoint folder into one checked set of numbers. config.json is
 * read first, because the front end is compared with encoder values already stored. Small helpers
 * fetch a key, check it and name the file and key in the error, so the reading itself stays a flat
 * list. The values are then tested against one another, since the decoder and the front end size
 * their buffers from them. The frame arithmetic works on the same fields and depends on a stride
 * of at least 2.
 */
#include "Engine/Speech/Parakeet/ParakeetConfig.h"

#include "Engine/Speech/Parakeet/ParakeetLoadError.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace corvane {

namespace {

using nlohmann::json;

json readJSON(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) {
        throw ParakeetLoadError("The Parakeet model has no " + file.filename().string() + ".");
    }
    // With exceptions off, bad syntax yields a discarded value. That is not an object either, so
    // one test catches broken text, an empty file and a valid document whose top level is an
    // array.
    auto parsed = json::parse(in, nullptr, false);
    if (!parsed.is_object()) {
        throw ParakeetLoadError(file.filename().string() + " of the Parakeet model is not valid JSON.");
    }
    return parsed;
}

int positive(const json& object, const char* key, const char* file)
{
    if (!object.contains(key)) {
        throw ParakeetLoadError(std::string(file) + " lacks " + key + ".");
    }
    const auto& value = object.at(key);
    // The range is tested in 64 bits before narrowing, so 4294967297 is refused instead of
    // wrapping to 1 in the int.
    if (!value.is_number_integer() || value.get<long long>() <= 0 || value.get<long long>() > 1'000'000) {
        throw ParakeetLoadError(std::string(file) + " has an invalid " + key + ".");
    }
    return value.get<int>();
}

// Lets 0 through and leaves the rest, a missing key included, to positive(), so both report errors
// alike. The blank needs this, as it may be the first entry of the vocabulary.
int nonNegative(const json& object, const char* key, const char* file)
{
    if (object.contains(key) && object.at(key).is_number_integer() && object.at(key).get<long long>() == 0) {
        return 0;
    }
    return positive(object, key, file);
}

} // namespace

int ParakeetConfig::subsamplingStages() const
{
    int stages = 0;
    // 8 with stride 2 goes 8, 4, 2, 1 and counts 3 stages. A stride of 1 would loop without end,
    // and integer division hides a remainder (12 also counts 3); read() checks for both.
    for (int f = subsamplingFactor; f > 1; f /= subsamplingStride) {
        ++stages;
    }
    return stages;
}

int ParakeetConfig::encoderFrames(int features) const
{
    const int padding = (subsamplingKernel - 1) / 2;
    int length = features;
    for (int i = 0; i < subsamplingStages(); ++i) {
        // Output size of a strided convolution with symmetric padding. With kernel 3 and stride 2,
        // 100 features become 50, 25 and then 13 frames. Length 0 needs its own case, because the
        // formula would turn it into one frame.
        length = length <= 0 ? 0 : (length + 2 * padding - subsamplingKernel) / subsamplingStride + 1;
    }
    return length;
}

ParakeetConfig ParakeetConfig::read(const std::filesystem::path& folder)
{
    const auto model = readJSON(folder / "config.json");
    const auto architectures = model.value("architectures", json::array());
    if (!architectures.is_array() || architectures.empty() || architectures.front() != "ParakeetForTDT") {
        throw ParakeetLoadError("config.json does not describe a Parakeet TDT model (ParakeetForTDT).");
    }
    if (!model.contains("encoder_config") || !model.at("encoder_config").is_object()) {
        throw ParakeetLoadError("config.json lacks encoder_config.");
    }
    const auto& encoder = model.at("encoder_config");
    const char* file = "config.json";
    ParakeetConfig c;
    c.width = positive(encoder, "hidden_size", file);
    c.layers = positive(encoder, "num_hidden_layers", file);
    c.heads = positive(encoder, "num_attention_heads", file);
    c.feedForward = positive(encoder, "intermediate_size", file);
    c.convKernel = positive(encoder, "conv_kernel_size", file);
    c.melBins = positive(encoder, "num_mel_bins", file);
    c.subsamplingChannels = positive(encoder, "subsampling_conv_channels", file);
    c.subsamplingKernel = positive(encoder, "subsampling_conv_kernel_size", file);
    c.subsamplingStride = positive(encoder, "subsampling_conv_stride", file);
    c.subsamplingFactor = positive(encoder, "subsampling_factor", file);
    // An absent key switches scaling on, unlike the false of a default-constructed config.
    c.scaleInput = encoder.value("scale_input", true);
    const int keyValueHeads = encoder.contains("num_key_value_heads") ? positive(encoder, "num_key_value_heads", file)
                                                                       : c.heads;
    // The width must split evenly over the heads: 1024 over 8 leaves 128 each. An absent key/value
    // count is taken as equal to the heads.
    if (keyValueHeads != c.heads || c.width % c.heads != 0) {
        throw ParakeetLoadError("config.json: the attention heads do not fit the encoder width.");
    }
    if (encoder.value("attention_bias", false) || encoder.value("convolution_bias", false)) {
        throw ParakeetLoadError("config.json: encoder biases are not supported by this model layout.");
    }
    if (encoder.value("hidden_act", std::string("silu")) != "silu" ||
        model.value("hidden_act", std::string("relu")) != "relu") {
        throw ParakeetLoadError("config.json names activations this model layout does not use.");
    }
    // Must come before the first call of subsamplingStages(), whose loop needs a stride that
    // shrinks the factor. An odd kernel has a middle, so (kernel − 1) / 2 pads both sides equally.
    if (c.subsamplingStride < 2 || c.convKernel % 2 == 0 || c.subsamplingKernel % 2 == 0) {
        throw ParakeetLoadError("config.json has an unsupported subsampling or convolution shape.");
    }
    // Multiplying the stages back exposes a remainder: a factor of 12 with stride 2 gives 3 stages
    // but only 8. The mel bins must divide as well, since the stages also shrink the frequency
    // axis: 128 bins end as 16.
    int factor = 1;
    for (int i = 0; i < c.subsamplingStages(); ++i) {
        factor *= c.subsamplingStride;
    }
    if (factor != c.subsamplingFactor || c.melBins % factor != 0) {
        throw ParakeetLoadError("config.json: subsampling_factor is not a power of the stride.");
    }
    c.vocabSize = positive(model, "vocab_size", file);
    c.blankID = nonNegative(model, "blank_token_id", file);
    c.decoderWidth = positive(model, "decoder_hidden_size", file);
    c.decoderLayers = positive(model, "num_decoder_layers", file);
    c.maxSymbolsPerStep = positive(model, "max_symbols_per_step", file);
    // The decoder reads the blank's embedding row and looks for the blank among the first
    // vocabSize scores, so it must be a valid index.
    if (c.blankID >= c.vocabSize) {
        throw ParakeetLoadError("config.json: blank_token_id lies outside the vocabulary.");
    }
    const auto durations = model.value("durations", json::array());
    if (!durations.is_array() || durations.empty()) {
        throw ParakeetLoadError("config.json lacks durations.");
    }
    // Drops the member's defaults; otherwise the listed durations would be appended to them and no
    // longer line up with the head's duration scores.
    c.durations.clear();
    for (const auto& d : durations) {
        if (!d.is_number_integer() || d.get<int>() < 0 || d.get<int>() > 1000) {
            throw ParakeetLoadError("config.json has an invalid duration.");
        }
        c.durations.push_back(d.get<int>());
    }

    const auto processor = readJSON(folder / "processor_config.json");
    if (!processor.contains("feature_extractor") || !processor.at("feature_extractor").is_object()) {
        throw ParakeetLoadError("processor_config.json lacks feature_extractor.");
    }
    const auto& features = processor.at("feature_extractor");
    file = "processor_config.json";
    c.sampleRate = positive(features, "sampling_rate", file);
    c.hop = positive(features, "hop_length", file);
    c.fftSize = positive(features, "n_fft", file);
    c.windowLength = positive(features, "win_length", file);
    c.preemphasis = features.value("preemphasis", 0.0f);
    if (positive(features, "feature_size", file) != c.melBins) {
        throw ParakeetLoadError("processor_config.json: feature_size differs from the encoder's num_mel_bins.");
    }
    // The window is centred inside an FFT frame, so it cannot be longer than one.
    if (c.sampleRate != 16000 || c.windowLength > c.fftSize || c.fftSize > 8192) {
        throw ParakeetLoadError("processor_config.json has an unsupported front end.");
    }
    return c;
}

} // namespace corvane
