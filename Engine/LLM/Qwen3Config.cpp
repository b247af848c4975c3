/*
 * Turns the text of a config.json into a checked Qwen3Config and refuses settings the decoder does
 * not run. Reading from a folder only fetches the text and hands it to the parser, which checks
 * the architecture first, then the sizes, the rotary settings, the stop ids and the quantization.
 * JSON errors raised on the way become ModelLoadError, so callers have one type to catch. Packings
 * of single layers are kept beside the default one and win over it at lookup.
 */
#include "Engine/LLM/Qwen3Config.h"

#include "Engine/LLM/ModelLoadError.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace corvane {

namespace {

int positive(const nlohmann::json& j, const char* key)
{
    if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<int>() <= 0) {
        throw ModelLoadError(std::string("config.json lacks a positive \"") + key + "\".");
    }
    return j[key].get<int>();
}

// Missing fields take defaults, so {"bits": 8} means 8 bits in groups of 64. A field of the wrong
// type throws a JSON exception, which the caller's catch converts.
Quantization readQuantization(const nlohmann::json& q)
{
    Quantization out { q.value("group_size", 64), q.value("bits", 4) };
    if (q.value("mode", "affine") != "affine") {
        throw ModelLoadError("Only affine quantization is supported.");
    }
    // Of the widths from 2 to 8 only 7 is refused.
    if (out.groupSize <= 0 || (out.bits != 2 && out.bits != 3 && out.bits != 4 && out.bits != 5 && out.bits != 6
                               && out.bits != 8)) {
        throw ModelLoadError("The quantization of config.json is not one MLX packs.");
    }
    return out;
}

} // namespace

std::optional<Quantization> Qwen3Config::quantizationFor(const std::string& name) const
{
    // An entry that holds nothing is still a match: it keeps that layer in floats although the
    // rest of the model is packed. Only a name with no entry at all gets the default.
    if (auto found = quantizationOverrides.find(name); found != quantizationOverrides.end()) {
        return found->second;
    }
    return quantization;
}

Qwen3Config Qwen3Config::fromJsonText(const std::string& text)
{
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) {
        throw ModelLoadError("config.json is not a JSON object.");
    }
    Qwen3Config c;
    try {
        c.modelType = j.value("model_type", "");
        if (c.modelType != "qwen3" && c.modelType != "llama") {
            throw ModelLoadError("The architecture \"" + c.modelType + "\" is not supported.");
        }
        c.qkNorm = c.modelType == "qwen3";
        c.hiddenSize = positive(j, "hidden_size");
        c.intermediateSize = positive(j, "intermediate_size");
        c.layers = positive(j, "num_hidden_layers");
        c.heads = positive(j, "num_attention_heads");
        // Without a count of its own, each query head has its own key and value head.
        c.kvHeads = j.contains("num_key_value_heads") ? positive(j, "num_key_value_heads") : c.heads;
        // A null head_dim counts as absent. `heads` has passed the check for positive values by
        // now, so the division is never by zero: 1024 / 16 gives 64.
        c.headDim = j.contains("head_dim") && !j["head_dim"].is_null() ? positive(j, "head_dim")
                                                                       : c.hiddenSize / c.heads;
        c.vocabSize = positive(j, "vocab_size");
        // Queries are assigned to key and value heads by integer division, so 16 over 4 works in
        // groups of 4, while 16 over 6 throws.
        if (c.heads % c.kvHeads != 0) {
            throw ModelLoadError("The query heads do not group evenly over the key and value heads.");
        }
        c.rmsNormEps = j.value("rms_norm_eps", c.rmsNormEps);
        // Newer configs nest the rotary settings under "rope_parameters".
        const auto& rope = j.contains("rope_parameters") && j["rope_parameters"].is_object() ? j["rope_parameters"] : j;
        // A base in the nested object wins over one at the top level, and that over the default.
        c.ropeTheta = rope.value("rope_theta", j.value("rope_theta", c.ropeTheta));
        const auto& scaling = j.contains("rope_scaling") ? j["rope_scaling"] : nlohmann::json();
        const std::string scalingType = scaling.is_object() ? scaling.value("rope_type", scaling.value("type", ""))
                                                            : rope.value("rope_type", "default");
        if (!scaling.is_null() && scalingType != "default") {
            throw ModelLoadError("Scaled rotary positions (\"" + scalingType + "\") are not supported.");
        }
        c.tieWordEmbeddings = j.value("tie_word_embeddings", false);
        c.attentionBias = j.value("attention_bias", false);
        c.mlpBias = j.value("mlp_bias", false);
        if (j.contains("eos_token_id")) {
            const auto& eos = j["eos_token_id"];
            if (eos.is_number_integer()) {
                c.eosTokenIDs.push_back(eos.get<int>());
            } else if (eos.is_array()) {
                for (const auto& id : eos) {
                    // A string or null in the list throws here and fails the load.
                    c.eosTokenIDs.push_back(id.get<int>());
                }
            }
        }
        const auto& q = j.contains("quantization") ? j["quantization"] : nlohmann::json();
        if (q.is_object()) {
            c.quantization = readQuantization(q);
            // The object mixes the model's own settings with entries for single layers. An object
            // under a key packs that layer otherwise and false keeps it in floats; plain numbers,
            // strings and true add no override.
            for (const auto& [key, value] : q.items()) {
                if (value.is_object()) {
                    c.quantizationOverrides[key] = readQuantization(value);
                } else if (value.is_boolean() && !value.get<bool>()) {
                    c.quantizationOverrides[key] = std::nullopt;
                }
            }
        }
    } catch (const nlohmann::json::exception& e) {
        // Only JSON exceptions are converted; a ModelLoadError thrown inside the block passes
        // through with its own message.
        throw ModelLoadError(std::string("config.json has an unexpected shape: ") + e.what());
    }
    return c;
}

Qwen3Config Qwen3Config::fromFolder(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "config.json", std::ios::binary);
    if (!in) {
        throw ModelLoadError("The model folder has no readable config.json.");
    }
    std::ostringstream text;
    // An empty file leaves the text empty, which the parser then refuses as not being a JSON
    // object.
    text << in.rdbuf();
    return fromJsonText(text.str());
}

} // namespace corvane
