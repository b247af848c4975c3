/*
 * Reads an ONNX file into the plain float arrays of SileroWeights. load parses the protobuf,
 * collect gathers the float tensors of the graph and its nested graphs into one table sorted by
 * name, and branch picks the first name prefix under which the tensors of tensorNames are
 * complete. load and conv then move the values out of that result. They index shapes and values
 * without tests of their own, so branch has to run first and its checks must cover whatever they
 * read.
 */
#include "Engine/Speech/Silero/SileroWeights.h"

#include "Engine/Speech/Silero/SileroLoadError.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace corvane {

namespace {

using TensorTable = std::map<std::string, SileroTensor>;

std::string shapeText(const std::vector<std::size_t>& shape)
{
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        out << (i ? ", " : "") << shape[i];
    }
    out << "]";
    return out.str();
}

//! The float values of `tensor`, or nothing when it is not a float tensor with all its data
//! inside the file.
std::optional<SileroTensor> floatTensor(const onnx::TensorProto& tensor)
{
    // A tensor turned away here is only left out of the table. If the network needs it, branch
    // reports it later by name; if not, it does no harm.
    if (tensor.data_type() != onnx::TensorProto::FLOAT || tensor.data_location() == onnx::TensorProto::EXTERNAL) {
        return std::nullopt;
    }
    SileroTensor out;
    std::size_t count = 1;
    for (const auto dim : tensor.dims()) {
        // A negative dimension would turn into a huge std::size_t in the cast below.
        if (dim < 0 || dim > (1 << 24)) {
            return std::nullopt;
        }
        out.shape.push_back(std::size_t(dim));
        count *= std::size_t(dim);
    }
    if (tensor.has_raw_data()) {
        const auto& raw = tensor.raw_data();
        // The byte count must match the shape exactly before the copy: { 128 } needs 512 bytes. A
        // tensor without dimensions keeps the count of 1 and is a single value.
        if (raw.size() != count * sizeof(float)) {
            return std::nullopt;
        }
        out.values.resize(count);
        std::memcpy(out.values.data(), raw.data(), raw.size()); // little-endian, as on our targets
    } else {
        if (std::size_t(tensor.float_data_size()) != count) {
            return std::nullopt;
        }
        out.values.assign(tensor.float_data().begin(), tensor.float_data().end());
    }
    return out;
}

//! Every float tensor of `graph` and its sub-graphs, initialisers and constants alike, by name.
void collect(const onnx::GraphProto& graph, TensorTable& table)
{
    // All graphs share one table, so a name met again replaces the earlier tensor.
    for (const auto& initializer : graph.initializer()) {
        if (auto tensor = floatTensor(initializer)) {
            table[initializer.name()] = std::move(*tensor);
        }
    }
    for (const auto& node : graph.node()) {
        for (const auto& attribute : node.attribute()) {
            // A constant is known to the rest of the graph by its node's output, so that name is
            // the key, not the one inside the tensor.
            if (node.op_type() == "Constant" && attribute.name() == "value" && attribute.has_t() &&
                node.output_size() == 1) {
                if (auto tensor = floatTensor(attribute.t())) {
                    table[node.output(0)] = std::move(*tensor);
                }
            }
            // Operators such as If hold their branches as graph attributes, so tensors of a branch
            // are found only by descending into them.
            if (attribute.has_g()) {
                collect(attribute.g(), table);
            }
            for (const auto& sub : attribute.graphs()) {
                collect(sub, table);
            }
        }
    }
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

//! The tensors of one branch: those whose names share a prefix and carry every suffix of the
//! table with its shape. The first prefix that is complete wins (the 8 kHz branch has other
//! shapes and never is). Throws naming what is missing or misshapen when none is.
std::map<std::string, SileroTensor> branch(TensorTable& table)
{
    const auto& names = SileroWeights::tensorNames();
    const auto& anchor = names.front().first;
    // Each prefix that fails overwrites this text, so the error describes the last candidate
    // tried, or this first message when no name ends in the anchor.
    std::string problem = "it has no tensor named *" + anchor;
    for (const auto& [name, tensor] : table) {
        if (!endsWith(name, anchor)) {
            continue;
        }
        // For example, a.stft.forward_basis_buffer gives the prefix "a.", and the loop below then
        // looks up a.encoder.0.reparam_conv.weight and so on. The table is sorted, so the order of
        // candidates does not depend on the order in the file.
        const auto prefix = name.substr(0, name.size() - anchor.size());
        std::map<std::string, SileroTensor> found;
        for (const auto& [suffix, shape] : names) {
            auto it = table.find(prefix + suffix);
            if (it == table.end()) {
                problem = "it has no tensor named " + prefix + suffix;
                break;
            }
            if (it->second.shape != shape) {
                problem = "its tensor " + prefix + suffix + " has the shape " + shapeText(it->second.shape) +
                          " where " + shapeText(shape) + " is expected";
                break;
            }
            // One NaN or infinity would spread through the network's sums into its results.
            if (!std::all_of(it->second.values.begin(), it->second.values.end(),
                             [](float v) { return std::isfinite(v); })) {
                problem = "its tensor " + prefix + suffix + " holds values that are not finite numbers";
                break;
            }
            // Stored under the suffix, so the callers need not know which prefix won. The copy
            // leaves the table whole while the outer loop still walks it.
            found[suffix] = it->second;
        }
        // The counts are equal only if no check above broke off the loop, as the suffixes are all
        // different.
        if (found.size() == names.size()) {
            return found;
        }
    }
    throw SileroLoadError("The voice-activity model cannot be used: " + problem + ".");
}

// Moves the values out of the map, so each index can be taken only once. The lookups would insert
// an empty tensor for an absent name, and shape[0] would then be out of range; branch has ruled
// that out. For encoder 0 the shape { 128, 129, 3 } gives 128 outputs and 129 inputs.
SileroConv conv(std::map<std::string, SileroTensor>& tensors, int index, std::size_t stride)
{
    const auto base = "encoder." + std::to_string(index) + ".reparam_conv.";
    SileroConv out;
    auto& weight = tensors[base + "weight"];
    out.out = weight.shape[0];
    out.in = weight.shape[1];
    out.stride = stride;
    out.weight = std::move(weight.values);
    out.bias = std::move(tensors[base + "bias"].values);
    return out;
}

} // namespace

const std::vector<std::pair<std::string, std::vector<std::size_t>>>& SileroWeights::tensorNames()
{
    // The first entry is the anchor by which branch finds its prefixes. The others may stand in
    // any order, which decides only which problem is reported first. The basis has 2 * 129 = 258
    // rows of 256 values, and the LSTM matrices have 4 * 128 = 512 rows.
    static const std::vector<std::pair<std::string, std::vector<std::size_t>>> names {
        { "stft.forward_basis_buffer", { 2 * bins, 1, fftSize } },
        { "encoder.0.reparam_conv.weight", { 128, bins, 3 } },
        { "encoder.0.reparam_conv.bias", { 128 } },
        { "encoder.1.reparam_conv.weight", { 64, 128, 3 } },
        { "encoder.1.reparam_conv.bias", { 64 } },
        { "encoder.2.reparam_conv.weight", { 64, 64, 3 } },
        { "encoder.2.reparam_conv.bias", { 64 } },
        { "encoder.3.reparam_conv.weight", { 128, 64, 3 } },
        { "encoder.3.reparam_conv.bias", { 128 } },
        { "decoder.rnn.weight_ih", { 4 * hidden, hidden } },
        { "decoder.rnn.weight_hh", { 4 * hidden, hidden } },
        { "decoder.rnn.bias_ih", { 4 * hidden } },
        { "decoder.rnn.bias_hh", { 4 * hidden } },
        { "decoder.decoder.2.weight", { 1, hidden, 1 } },
        { "decoder.decoder.2.bias", { 1 } },
    };
    return names;
}

SileroWeights SileroWeights::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw SileroLoadError("The voice-activity model cannot be read: " + file.string() + ".");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto data = bytes.str();
    onnx::ModelProto model;
    // Protobuf can parse bytes that hold no model at all, so a result without a graph is refused
    // too.
    if (data.empty() || !model.ParseFromString(data) || !model.has_graph()) {
        throw SileroLoadError("The voice-activity model is not an ONNX model: " + file.string() + ".");
    }
    TensorTable table;
    collect(model.graph(), table);
    auto tensors = branch(table);

    SileroWeights weights;
    weights.stftBasis = std::move(tensors["stft.forward_basis_buffer"].values);
    // The strides are not part of the tensors and have to be given here. With 3 taps and padding
    // 1, four frames become 4, 2, 1 and 1 after the four layers.
    weights.encoder[0] = conv(tensors, 0, 1);
    weights.encoder[1] = conv(tensors, 1, 2);
    weights.encoder[2] = conv(tensors, 2, 2);
    weights.encoder[3] = conv(tensors, 3, 1);
    weights.lstmInput = std::move(tensors["decoder.rnn.weight_ih"].values);
    weights.lstmRecurrent = std::move(tensors["decoder.rnn.weight_hh"].values);
    weights.lstmBias = std::move(tensors["decoder.rnn.bias_ih"].values);
    // Both biases are added to the same gate sums, so one summed vector does the work of two.
    // branch has checked that each holds 512 values.
    const auto& recurrentBias = tensors["decoder.rnn.bias_hh"].values;
    for (std::size_t i = 0; i < weights.lstmBias.size(); ++i) {
        weights.lstmBias[i] += recurrentBias[i];
    }
    weights.headWeight = std::move(tensors["decoder.decoder.2.weight"].values);
    weights.headBias = tensors["decoder.decoder.2.bias"].values[0];
    return weights;
}

} // namespace corvane
