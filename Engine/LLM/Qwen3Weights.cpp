/*
 * Turns a model folder into a filled Qwen3Weights in two passes. The first maps every tensor of
 * the weight files by name, then takes each one the configuration calls for, checking shapes and
 * noting what was taken; MLX loads safetensors lazily, so this needs only their headers. Once the
 * table's final check has passed, the second pass evaluates the arrays block by block, which is
 * when the data is read, and polls for cancellation before each block. Missing and misshapen
 * tensors are gathered into one error, while packing errors throw at once.
 */
#include "Engine/LLM/Qwen3Weights.h"

#include "Engine/Models/UnusedTensors.h"

#include "Engine/LLM/ModelLoadError.h"
#include "Engine/LLM/Qwen3TensorNames.h"

#include "Base/Error.h"

#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <unordered_map>

namespace mx = mlx::core;

namespace corvane {

namespace {

using TensorMap = std::unordered_map<std::string, mx::array>;

// The shape {2, 3} becomes "[2, 3]", and a scalar's empty shape "[]".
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
        // With exceptions off, malformed JSON yields a discarded value, which is not an object and
        // so ends in the same ModelLoadError as a missing map.
        const auto json = nlohmann::json::parse(index, nullptr, false);
        if (!json.is_object() || !json.contains("weight_map") || !json["weight_map"].is_object()) {
            throw ModelLoadError("model.safetensors.index.json has no weight map.");
        }
        // The map has one entry per tensor, so a file name recurs for each tensor it holds; the
        // set leaves one of each, in sorted order.
        std::set<std::string> names;
        for (const auto& [tensor, file] : json["weight_map"].items()) {
            names.insert(file.get<std::string>());
        }
        for (const auto& name : names) {
            files.push_back(folder / name);
        }
        return files;
    }
    // The error code keeps a folder that cannot be opened from throwing here: the loop then runs
    // zero times and the empty list is reported below.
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
        // An index can name a shard that is not in the folder, so existence is tested first to
        // give that case its own message.
        if (!std::filesystem::exists(file)) {
            throw ModelLoadError("The weight file " + file.filename().string() + " is missing.");
        }
        try {
            auto [arrays, metadata] = mx::load_safetensors(file.string());
            for (auto& [name, array] : arrays) {
                // When two files hold the same name, the one read later replaces the earlier.
                tensors.insert_or_assign(name, std::move(array));
            }
        } catch (const std::exception& e) {
            throw ModelLoadError("The weight file " + file.filename().string() + " cannot be read: " + e.what());
        }
    }
    return tensors;
}

//! The checkpoint's tensors as the loader takes them: every name taken is noted, and every
//! missing or misshapen tensor is collected so that one error can name them all.
class TensorTable {
public:
    explicit TensorTable(TensorMap tensors) : tensors_(std::move(tensors)) {}

    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }

    //! The tensor `name` of `shape`; a problem is noted and a placeholder returned.
    mx::array take(const std::string& name, const mx::Shape& shape)
    {
        auto found = tensors_.find(name);
        if (found == tensors_.end()) {
            // Noting the problem instead of throwing lets the caller go on and find the rest; the
            // scalar returned only fills the slot, since check() throws before the weights are
            // evaluated.
            problems_.push_back("The tensor " + name + " is missing.");
            return mx::array(0.0f);
        }
        // Marked before the shape test, so a misshapen tensor counts as taken.
        used_.insert(name);
        if (found->second.shape() != shape) {
            problems_.push_back("The tensor " + name + " has the shape " + shapeText(found->second.shape())
                                + ", not " + shapeText(shape) + ".");
        }
        return found->second;
    }

    //! Throws one ModelLoadError naming every problem, then every tensor nobody took (those
    //! `ignorable` accepts aside): a checkpoint with tensors the model does not use is not
    //! the model this runtime runs, and would compute something else.
    void check(const std::function<bool(const std::string&)>& ignorable) const
    {
        // Problems come first: a misspelt tensor shows up as both a missing and an unused name,
        // and the missing one is reported.
        if (!problems_.empty()) {
            std::string text;
            for (const auto& p : problems_) {
                text += (text.empty() ? "" : " ") + p;
            }
            throw ModelLoadError(text);
        }
        std::vector<std::string> unused;
        for (const auto& [name, array] : tensors_) {
            if (!used_.count(name) && !ignorable(name)) {
                unused.push_back(name);
            }
        }
        if (!unused.empty()) {
            throw ModelLoadError("The checkpoint holds tensors this model does not use: " + unusedTensorList(unused) + ".");
        }
    }

private:
    TensorMap tensors_;
    std::set<std::string> used_;
    std::vector<std::string> problems_;
};

//! A linear layer at `prefix`: packed when the checkpoint holds its scales, else floats.
Linear takeLinear(TensorTable& tensors, const Qwen3Config& config, const std::string& prefix, int out, int in,
                  bool bias)
{
    Linear linear;
    // The scales alone decide the format, tensor by tensor, so packed and float layers can sit in
    // one checkpoint.
    if (tensors.contains(prefix + ".scales")) {
        const auto q = config.quantizationFor(prefix);
        if (!q) {
            throw ModelLoadError("The tensor " + prefix + " is packed but config.json gives no quantization.");
        }
        // Each row must split into whole groups and whole 32-bit words. With 1024 inputs, 4 bits
        // and groups of 64, a row is 1024 * 4 / 32 = 128 words with 1024 / 64 = 16 scales and 16
        // biases.
        if (in % q->groupSize != 0 || (in * q->bits) % 32 != 0) {
            throw ModelLoadError("The tensor " + prefix + " cannot be packed in groups of "
                                 + std::to_string(q->groupSize) + ".");
        }
        linear.quantization = *q;
        linear.weight = tensors.take(prefix + ".weight", { out, in * q->bits / 32 });
        // A missing weight came back as a float placeholder, so the type is tested only when the
        // tensor exists; otherwise this would throw before check() could list it as missing.
        if (tensors.contains(prefix + ".weight") && linear.weight.dtype() != mx::uint32) {
            throw ModelLoadError("The packed tensor " + prefix + ".weight is not of 32-bit words.");
        }
        linear.scales = tensors.take(prefix + ".scales", { out, in / q->groupSize });
        linear.biases = tensors.take(prefix + ".biases", { out, in / q->groupSize });
    } else {
        linear.weight = tensors.take(prefix + ".weight", { out, in });
    }
    // This is the layer's additive bias, one per output, distinct from the per-group biases of the
    // packing. If the configuration declares none, a stored one is left untaken and check()
    // rejects it.
    if (bias) {
        linear.bias = tensors.take(prefix + ".bias", { out });
    }
    return linear;
}

// Appends the arrays the layer has, skipping absent optionals. Copies of an mx::array share the
// same underlying array, so evaluating these also fills in the layer's own.
void collect(const Linear& linear, std::vector<mx::array>& out)
{
    out.push_back(linear.weight);
    for (const auto* part : { &linear.scales, &linear.biases, &linear.bias }) {
        if (*part) {
            out.push_back(**part);
        }
    }
}

//! Reads `arrays` from disk now, so that a truncated file fails the load rather than a
//! generation.
void readNow(std::vector<mx::array>& arrays, std::size_t& bytes)
{
    try {
        mx::eval(arrays);
    } catch (const std::exception& e) {
        throw ModelLoadError(std::string("The weights cannot be read: ") + e.what());
    }
    // Counts the arrays as stored, so a packed weight adds its packed size.
    for (const auto& a : arrays) {
        bytes += a.nbytes();
    }
}

void stopIfAsked(const std::function<bool()>& shouldStop)
{
    // An empty function means the load cannot be cancelled.
    if (shouldStop && shouldStop()) {
        throw Cancelled();
    }
}

} // namespace

Qwen3Weights Qwen3Weights::load(const std::filesystem::path& folder, const Qwen3Config& config,
                                 const std::function<bool()>& shouldStop)
{
    namespace names = Qwen3TensorNames;
    TensorTable tensors(readTensors(folder));
    Qwen3Weights w;
    w.embedding = takeLinear(tensors, config, names::embedding, config.vocabSize, config.hiddenSize, false);
    w.norm = tensors.take(names::finalNorm + ".weight", { config.hiddenSize });
    // A tied model leaves lmHead unset, and forward() then projects with the embedding.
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
            layer.*(n.field) = tensors.take(prefix + n.name + ".weight", { n.size });
        }
        w.layers.push_back(std::move(layer));
    }
    // This has to follow the last take(), or tensors still to be taken would count as unused, and
    // to precede readNow(), so that a mismatched checkpoint fails before its data is read.
    tensors.check([&](const std::string& name) { return names::isIgnorable(name, config); });

    // Read block by block, so that a load asked to stop (the model removed meanwhile) ends
    // between blocks instead of reading gigabytes first.
    std::vector<mx::array> top { w.norm };
    collect(w.embedding, top);
    if (w.lmHead) {
        collect(*w.lmHead, top);
    }
    stopIfAsked(shouldStop);
    readNow(top, w.bytes);
    for (const auto& layer : w.layers) {
        stopIfAsked(shouldStop);
        std::vector<mx::array> block;
        // The same tables that filled the layer list its arrays here, so an entry added to them is
        // both taken and read.
        for (const auto& l : linears) {
            collect(layer.*(l.field), block);
        }
        for (const auto& n : norms) {
            block.push_back(layer.*(n.field));
        }
        readNow(block, w.bytes);
    }
    return w;
}

} // namespace corvane
