#include "Engine/LLM/Qwen3Weights.h"

#include "Engine/LLM/ModelLoadError.h"
#include "Engine/LLM/Qwen3TensorNames.h"

#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

namespace mx = mlx::core;

namespace corvane {

namespace {

using TensorMap = std::unordered_map<std::string, mx::array>;

std::string shapeText(const mx::Shape& shape)
{
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        out += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return out + "]";
}

//! The weight files of a folder: those its index names, else every "*.safetensors".
std::vector<std::filesystem::path> weightFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::ifstream index(folder / "model.safetensors.index.json");
    if (index) {
        const auto json = nlohmann::json::parse(index, nullptr, false);
        if (!json.is_object() || !json.contains("weight_map") || !json["weight_map"].is_object()) {
            throw ModelLoadError("model.safetensors.index.json has no weight map.");
        }
        std::set<std::string> names;
        for (const auto& [tensor, file] : json["weight_map"].items()) {
            names.insert(file.get<std::string>());
        }
        for (const auto& name : names) {
            files.push_back(folder / name);
        }
        return files;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".safetensors") {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        throw ModelLoadError("The model folder holds no weights.");
    }
    return files;
}

TensorMap readTensors(const std::filesystem::path& folder)
{
    TensorMap tensors;
    for (const auto& file : weightFiles(folder)) {
        if (!std::filesystem::exists(file)) {
            throw ModelLoadError("The weight file " + file.filename().string() + " is missing.");
        }
        try {
            auto [arrays, metadata] = mx::load_safetensors(file.string());
            for (auto& [name, array] : arrays) {
                tensors.insert_or_assign(name, std::move(array));
            }
        } catch (const std::exception& e) {
            throw ModelLoadError("The weight file " + file.filename().string() + " cannot be read: " + e.what());
        }
    }
    return tensors;
}

mx::array take(const TensorMap& tensors, const std::string& name, const mx::Shape& shape)
{
    auto found = tensors.find(name);
    if (found == tensors.end()) {
        throw ModelLoadError("The tensor " + name + " is missing.");
    }
    if (found->second.shape() != shape) {
        throw ModelLoadError("The tensor " + name + " has the shape " + shapeText(found->second.shape())
                             + ", not " + shapeText(shape) + ".");
    }
    return found->second;
}

//! A linear layer at `prefix`: packed when the checkpoint holds its scales, else floats.
Linear takeLinear(const TensorMap& tensors, const Qwen3Config& config, const std::string& prefix, int out, int in,
                  bool bias)
{
    Linear linear;
    if (tensors.count(prefix + ".scales")) {
        const auto q = config.quantizationFor(prefix);
        if (!q) {
            throw ModelLoadError("The tensor " + prefix + " is packed but config.json gives no quantization.");
        }
        if (in % q->groupSize != 0 || (in * q->bits) % 32 != 0) {
            throw ModelLoadError("The tensor " + prefix + " cannot be packed in groups of "
                                 + std::to_string(q->groupSize) + ".");
        }
        linear.quantization = *q;
        linear.weight = take(tensors, prefix + ".weight", { out, in * q->bits / 32 });
        if (linear.weight.dtype() != mx::uint32) {
            throw ModelLoadError("The packed tensor " + prefix + ".weight is not of 32-bit words.");
        }
        linear.scales = take(tensors, prefix + ".scales", { out, in / q->groupSize });
        linear.biases = take(tensors, prefix + ".biases", { out, in / q->groupSize });
    } else {
        linear.weight = take(tensors, prefix + ".weight", { out, in });
    }
    if (bias) {
        linear.bias = take(tensors, prefix + ".bias", { out });
    }
    return linear;
}

void collect(const Linear& linear, std::vector<mx::array>& out)
{
    out.push_back(linear.weight);
    for (const auto* part : { &linear.scales, &linear.biases, &linear.bias }) {
        if (*part) {
            out.push_back(**part);
        }
    }
}

} // namespace

Qwen3Weights Qwen3Weights::load(const std::filesystem::path& folder, const Qwen3Config& config)
{
    namespace names = Qwen3TensorNames;
    const auto tensors = readTensors(folder);
    Qwen3Weights w;
    w.embedding = takeLinear(tensors, config, names::embedding, config.vocabSize, config.hiddenSize, false);
    w.norm = take(tensors, names::finalNorm + ".weight", { config.hiddenSize });
    if (!config.tieWordEmbeddings) {
        w.lmHead = takeLinear(tensors, config, names::lmHead, config.vocabSize, config.hiddenSize, false);
    }
    const auto linears = names::layerLinears(config);
    const auto norms = names::layerNorms(config);
    for (int i = 0; i < config.layers; ++i) {
        Qwen3Layer layer;
        const auto prefix = names::layerPrefix(i);
        for (const auto& l : linears) {
            layer.*(l.field) = takeLinear(tensors, config, prefix + l.name, l.out, l.in, l.bias);
        }
        for (const auto& n : norms) {
            layer.*(n.field) = take(tensors, prefix + n.name + ".weight", { n.size });
        }
        w.layers.push_back(std::move(layer));
    }

    // Read everything now, so that a truncated file fails the load rather than a generation.
    std::vector<mx::array> all { w.norm };
    collect(w.embedding, all);
    if (w.lmHead) {
        collect(*w.lmHead, all);
    }
    for (const auto& layer : w.layers) {
        for (const auto& l : linears) {
            collect(layer.*(l.field), all);
        }
        for (const auto& n : norms) {
            all.push_back(layer.*(n.field));
        }
    }
    try {
        mx::eval(all);
    } catch (const std::exception& e) {
        throw ModelLoadError(std::string("The weights cannot be read: ") + e.what());
    }
    return w;
}

} // namespace corvane
