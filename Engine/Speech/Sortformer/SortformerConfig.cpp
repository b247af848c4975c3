/*
 * Turns the model's YAML configuration into a SortformerConfig and refuses values that contradict
 * each other. read loads the file and hands its text to parse, which fetches each section and
 * reads its fields through integer, number and seconds; these supply the defaults and check single
 * values. Several checks and defaults use fields read before them, so the order inside parse
 * matters.
 */
#include "Engine/Speech/Sortformer/SortformerConfig.h"

#include "Engine/Speech/Sortformer/CheckpointError.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <fstream>
#include <sstream>

namespace corvane {

namespace {

// Being noreturn, it can end a path in a function that returns a value, as in the handler of
// number.
[[noreturn]] void malformed(const std::string& what)
{
    throw CheckpointError("The speaker model's configuration is unusable: " + what);
}

// A section that is present but is not a map is reported as missing too.
YAML::Node section(const YAML::Node& root, const char* name)
{
    const auto node = root[name];
    if (!node || !node.IsMap()) {
        malformed(std::string("the section ") + name + " is missing");
    }
    return node;
}

//! A positive integer field; `fallback` when absent (or a missing field when it has none).
int integer(const YAML::Node& node, const char* key, std::optional<int> fallback = std::nullopt, int minimum = 1)
{
    const auto value = node[key];
    // A key with an empty or null value counts as absent. The fallback is returned as it is,
    // without the range test below.
    if (!value || value.IsNull()) {
        if (!fallback) {
            malformed(std::string("the field ") + key + " is missing");
        }
        return *fallback;
    }
    int parsed = 0;
    try {
        parsed = value.as<int>();
    } catch (const YAML::Exception&) {
        malformed(std::string("the field ") + key + " is not a whole number");
    }
    // The usual minimum of 1 also keeps zero out of the head counts that parse divides by.
    if (parsed < minimum || parsed > 1'000'000) {
        malformed(std::string("the field ") + key + " is out of range");
    }
    return parsed;
}

float number(const YAML::Node& node, const char* key, float fallback)
{
    const auto value = node[key];
    if (!value || value.IsNull()) {
        return fallback;
    }
    try {
        const auto parsed = value.as<double>();
        // YAML can spell infinity and NaN as numbers, so a successful conversion is not enough.
        // The handler below does not catch this error, as CheckpointError is not a YAML exception.
        if (!std::isfinite(parsed)) {
            malformed(std::string("the field ") + key + " is not finite");
        }
        return float(parsed);
    } catch (const YAML::Exception&) {
        malformed(std::string("the field ") + key + " is not a number");
    }
}

// The test for a positive value runs on the float from number, but the result is a double, so the
// conversion to samples does not start from a value rounded to float.
double seconds(const YAML::Node& node, const char* key, double fallback)
{
    const auto value = number(node, key, float(fallback));
    if (value <= 0) {
        malformed(std::string("the field ") + key + " is not positive");
    }
    return node[key] ? node[key].as<double>() : fallback;
}

} // namespace

SortformerConfig SortformerConfig::parse(const std::string& text)
{
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        malformed(std::string("it is not YAML (") + error.what() + ")");
    }
    if (!root.IsMap()) {
        malformed("it is not a map of settings");
    }
    SortformerConfig c;
    const auto pre = section(root, "preprocessor");
    c.sampleRate = integer(pre, "sample_rate", 16000);
    if (c.sampleRate != 16000) {
        malformed("the model expects audio at " + std::to_string(c.sampleRate) + " Hz, not 16000");
    }
    c.melBins = integer(pre, "features");
    c.fftSize = integer(pre, "n_fft", 512);
    // Rounded, not truncated, because a product such as 0.025 * 16000 may land just below 400 and
    // would lose a sample. The defaults give a window of 400 and a hop of 160.
    c.windowLength = int(std::lround(seconds(pre, "window_size", 0.025) * c.sampleRate));
    c.hopLength = int(std::lround(seconds(pre, "window_stride", 0.01) * c.sampleRate));
    // A stride under half a sample rounds to a hop of 0, which would never move the window on; it
    // is refused with the same message.
    if (c.windowLength > c.fftSize || c.hopLength < 1) {
        malformed("the analysis window is longer than the transform");
    }

    const auto enc = section(root, "encoder");
    c.subsampling = integer(enc, "subsampling_factor");
    if (c.subsampling != 2 && c.subsampling != 4 && c.subsampling != 8 && c.subsampling != 16) {
        malformed("the subsampling factor is not a power of two up to 16");
    }
    c.subsamplingChannels = integer(enc, "subsampling_conv_channels");
    c.encoderLayers = integer(enc, "n_layers");
    c.encoderDim = integer(enc, "d_model");
    c.encoderHeads = integer(enc, "n_heads");
    c.feedForwardExpansion = integer(enc, "ff_expansion_factor", 4);
    c.convKernel = integer(enc, "conv_kernel_size", 9);
    c.xscaling = enc["xscaling"] ? enc["xscaling"].as<bool>() : true;
    // Each head takes an equal share of the width, as 512 over 8 heads gives 64. An odd kernel has
    // a middle tap, so equal padding on both sides, 4 for a kernel of 9, keeps the length.
    if (c.encoderDim % c.encoderHeads != 0 || c.convKernel % 2 == 0) {
        malformed("the encoder's heads or kernel do not fit its width");
    }
    // The field has no fallback, so a configuration without it is refused as well.
    if (integer(enc, "feat_in") != c.melBins) {
        malformed("the encoder does not take the features the preprocessor makes");
    }

    const auto tf = section(root, "transformer_encoder");
    c.transformerLayers = integer(tf, "num_layers");
    c.transformerDim = integer(tf, "hidden_size");
    c.transformerInner = integer(tf, "inner_size");
    c.transformerHeads = integer(tf, "num_attention_heads");
    if (c.transformerDim % c.transformerHeads != 0) {
        malformed("the transformer's heads do not fit its width");
    }

    const auto sf = section(root, "sortformer_modules");
    c.speakers = integer(sf, "num_spks");
    c.speakerCacheLength = integer(sf, "spkcache_len");
    // The second 0 lowers the minimum, so zero is accepted here and for the two contexts, while
    // the cache and chunk lengths must be at least 1.
    c.fifoLength = integer(sf, "fifo_len", 0, 0);
    c.chunkLength = integer(sf, "chunk_len");
    c.chunkLeftContext = integer(sf, "chunk_left_context", 0, 0);
    c.chunkRightContext = integer(sf, "chunk_right_context", 0, 0);
    // Falls back to the chunk length, which therefore has to be read first.
    c.cacheUpdatePeriod = integer(sf, "spkcache_update_period", c.chunkLength);
    c.silenceFramesPerSpeaker = integer(sf, "spkcache_sil_frames_per_spk", 3, 0);
    c.predScoreThreshold = number(sf, "pred_score_threshold", 0.25f);
    c.scoresBoostLatest = number(sf, "scores_boost_latest", 0.05f);
    c.silenceThreshold = number(sf, "sil_threshold", 0.2f);
    c.strongBoostRate = number(sf, "strong_boost_rate", 0.75f);
    c.weakBoostRate = number(sf, "weak_boost_rate", 1.5f);
    c.minPositiveScoresRate = number(sf, "min_pos_scores_rate", 0.5f);
    // An absent width falls back to the one it is compared with, so only a width that is given and
    // differs is refused.
    if (integer(sf, "fc_d_model", c.encoderDim) != c.encoderDim || integer(sf, "tf_d_model", c.transformerDim) != c.transformerDim) {
        malformed("the speaker modules' widths differ from the encoders'");
    }
    // Every speaker needs its silence frames and at least one more: with 3 silence frames and 4
    // speakers the cache must hold (1 + 3) * 4 = 16 frames.
    if (c.speakerCacheLength < (1 + c.silenceFramesPerSpeaker) * c.speakers) {
        malformed("the speaker cache is too short to hold every speaker");
    }
    return c;
}

SortformerConfig SortformerConfig::read(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in) {
        malformed("the file " + path.filename().string() + " cannot be read");
    }
    // An empty file gives an empty text, which YAML loads as a null node and parse refuses because
    // it is not a map.
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

} // namespace corvane
