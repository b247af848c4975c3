/*
 * Reads a Whisper checkpoint into weight fields through a table that pairs each tensor name with
 * its expected shape and the field it fills. Loading checks the table against the file in both
 * directions before converting anything, then fills the fields one by one in float32, and last
 * halves those decoder matrices that lose nothing by it. Packing for the kernels is a separate
 * step on loaded weights and takes none of the matrices the halving considers. Both steps adjust
 * the byte total whenever they replace an array.
 */
#include "Engine/Speech/Whisper/WhisperWeights.h"

#include "Engine/Models/UnusedTensors.h"

#include "Engine/Speech/Whisper/WhisperLoadError.h"

#include "Base/Error.h"

#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace corvane {

namespace {

// The key projection has a weight but no bias, so a file that holds a k_proj.bias is refused as
// having an unused tensor. The slots keep pointers into `a`, which must stay where it is while the
// table is in use.
void addAttention(std::vector<WhisperTensorSlot>& table, const std::string& prefix, WhisperAttention& a, int width)
{
    table.push_back({ prefix + ".q_proj.weight", { width, width }, &a.query });
    table.push_back({ prefix + ".q_proj.bias", { width }, &a.queryBias });
    table.push_back({ prefix + ".k_proj.weight", { width, width }, &a.key });
    table.push_back({ prefix + ".v_proj.weight", { width, width }, &a.value });
    table.push_back({ prefix + ".v_proj.bias", { width }, &a.valueBias });
    table.push_back({ prefix + ".out_proj.weight", { width, width }, &a.out });
    table.push_back({ prefix + ".out_proj.bias", { width }, &a.outBias });
}

void addNorm(std::vector<WhisperTensorSlot>& table, const std::string& prefix, WhisperLayerNorm& n, int width)
{
    table.push_back({ prefix + ".weight", { width }, &n.weight });
    table.push_back({ prefix + ".bias", { width }, &n.bias });
}

// Weights are shaped (out, in): the first layer widens from `width` to `hidden`, the second leads
// back.
void addFeedForward(std::vector<WhisperTensorSlot>& table, const std::string& prefix, WhisperFeedForward& f,
                    int width, int hidden)
{
    table.push_back({ prefix + ".fc1.weight", { hidden, width }, &f.up });
    table.push_back({ prefix + ".fc1.bias", { hidden }, &f.upBias });
    table.push_back({ prefix + ".fc2.weight", { width, hidden }, &f.down });
    table.push_back({ prefix + ".fc2.bias", { width }, &f.downBias });
}

std::string describeShape(const mx::Shape& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + ")";
}

//! Throws one WhisperLoadError naming every tensor of `table` that `tensors` lacks or holds in
//! another shape, else every tensor of `tensors` the table does not use.
void checkTensors(const std::vector<WhisperTensorSlot>& table,
                  const std::unordered_map<std::string, mx::array>& tensors)
{
    // Problems are gathered rather than thrown at once, so that one error names all missing and
    // misshapen tensors.
    std::string problems;
    std::set<std::string> used;
    for (const auto& slot : table) {
        auto found = tensors.find(slot.name);
        if (found == tensors.end()) {
            problems += (problems.empty() ? "" : " ") + ("The Whisper model lacks the tensor " + slot.name + ".");
            continue;
        }
        used.insert(slot.name);
        const mx::Shape expected(slot.shape.begin(), slot.shape.end());
        if (found->second.shape() != expected) {
            problems += (problems.empty() ? "" : " ") + ("The Whisper tensor " + slot.name + " has the shape " +
                                                          describeShape(found->second.shape()) + ", not " +
                                                          describeShape(expected) + ".");
        }
    }
    if (!problems.empty()) {
        throw WhisperLoadError(problems);
    }
    std::vector<std::string> unused;
    for (const auto& [name, tensor] : tensors) {
        // The output projection is the token embedding in every Whisper checkpoint.
        if (!used.count(name) && name != "proj_out.weight") {
            unused.push_back(name);
        }
    }
    if (!unused.empty()) {
        throw WhisperLoadError("The Whisper model holds tensors it does not use: " + unusedTensorList(unused) + ".");
    }
}

} // namespace

// Sizes the layer vectors of `w` and returns slots that point into it. `w` must outlive the table
// and must not be moved, nor its layer vectors resized, while the slots are used.
std::vector<WhisperTensorSlot> whisperTensorTable(WhisperWeights& w, const WhisperConfig& c)
{
    const int d = c.modelWidth;
    std::vector<WhisperTensorSlot> table;
    // Shapes here are those of the file, (out, in, kernel), because they are checked before load()
    // swaps the axes. With a width of 384 and 80 mel bins the slot says (384, 80, 3), while the
    // loaded array is (384, 3, 80).
    table.push_back({ "model.encoder.conv1.weight", { d, c.melBins, 3 }, &w.conv1 });
    table.push_back({ "model.encoder.conv1.bias", { d }, &w.conv1Bias });
    table.push_back({ "model.encoder.conv2.weight", { d, d, 3 }, &w.conv2 });
    table.push_back({ "model.encoder.conv2.bias", { d }, &w.conv2Bias });
    table.push_back({ "model.encoder.embed_positions.weight", { c.audioContext, d }, &w.encoderPositions });
    // Must come before any layer's address is taken, as a resize may move the elements and leave
    // the slots dangling.
    w.encoderLayers.resize(std::size_t(c.encoderLayers));
    for (int i = 0; i < c.encoderLayers; ++i) {
        const std::string p = "model.encoder.layers." + std::to_string(i);
        auto& layer = w.encoderLayers[std::size_t(i)];
        addNorm(table, p + ".self_attn_layer_norm", layer.attentionNorm, d);
        addAttention(table, p + ".self_attn", layer.attention, d);
        addNorm(table, p + ".final_layer_norm", layer.feedForwardNorm, d);
        // The prefix is the bare layer name, since fc1 and fc2 sit directly under the layer, as in
        // "model.encoder.layers.0.fc1.weight".
        addFeedForward(table, p, layer.feedForward, d, c.encoderFeedForward);
    }
    addNorm(table, "model.encoder.layer_norm", w.encoderNorm, d);
    table.push_back({ "model.decoder.embed_tokens.weight", { c.vocabSize, d }, &w.tokenEmbedding });
    table.push_back({ "model.decoder.embed_positions.weight", { c.textContext, d }, &w.decoderPositions });
    w.decoderLayers.resize(std::size_t(c.decoderLayers));
    for (int i = 0; i < c.decoderLayers; ++i) {
        const std::string p = "model.decoder.layers." + std::to_string(i);
        auto& layer = w.decoderLayers[std::size_t(i)];
        addNorm(table, p + ".self_attn_layer_norm", layer.attentionNorm, d);
        addAttention(table, p + ".self_attn", layer.attention, d);
        addNorm(table, p + ".encoder_attn_layer_norm", layer.crossNorm, d);
        addAttention(table, p + ".encoder_attn", layer.cross, d);
        addNorm(table, p + ".final_layer_norm", layer.feedForwardNorm, d);
        addFeedForward(table, p, layer.feedForward, d, c.decoderFeedForward);
    }
    addNorm(table, "model.decoder.layer_norm", w.decoderNorm, d);
    return table;
}

namespace {

//! `tensor` in float16 when every value survives the round trip, else unchanged.
void halveIfExact(mx::array& tensor, std::size_t& bytes)
{
    auto half = mx::astype(tensor, mx::float16);
    // One inexact value keeps the whole tensor in float32: 0.1 comes back from float16 as about
    // 0.09998, and values beyond the float16 range come back as infinity.
    if (!mx::array_equal(mx::astype(half, mx::float32), tensor).item<bool>()) {
        return;
    }
    // MLX is lazy: until it is evaluated, `half` would hold on to the float32 array it is made
    // from.
    mx::eval(half);
    // Needs the old tensor's size, so it precedes the assignment. A tensor of 400 bytes becomes
    // 200, and the total falls by 200.
    bytes -= tensor.nbytes() - half.nbytes();
    tensor = half;
}

} // namespace

// The cross-attention key and value are absent here because packWindowLinears() takes them.
// Biases, norms and positions stay as loaded.
void halveDecoderStepWeights(WhisperWeights& weights)
{
    halveIfExact(weights.tokenEmbedding, weights.bytes);
    for (auto& layer : weights.decoderLayers) {
        for (auto* matrix : { &layer.attention.query, &layer.attention.key, &layer.attention.value, &layer.attention.out,
                              &layer.cross.query, &layer.cross.out, &layer.feedForward.up, &layer.feedForward.down }) {
            halveIfExact(*matrix, weights.bytes);
        }
    }
}

// False means the precision is not available and nothing was changed. True means packing was
// tried; single matrices may still have kept their form.
bool packWindowLinears(WhisperWeights& weights, kernels::LinearPrecision precision)
{
    if (!kernels::packedLinearAvailable(precision)) {
        return false;
    }
    const auto pack = [&](mx::array& matrix) {
        // Makes a repeated call harmless, as a packed matrix is neither packed nor counted again.
        if (kernels::isPackedLinearWeight(matrix)) {
            return;
        }
        // A convolution weight (out, kernel, in) becomes a matrix with one row per output: (384,
        // 3, 80) turns into (384, 240), the 80 inputs of each kernel position lying side by side.
        const auto flat = matrix.ndim() == 3 ? mx::reshape(matrix, { matrix.shape(0), -1 }) : matrix;
        auto packed = kernels::packLinearWeight(flat, precision);
        if (!kernels::isPackedLinearWeight(packed)) {
            return; // a shape the kernels do not take keeps its form and MLX's operations
        }
        mx::eval(packed);
        weights.bytes = weights.bytes - matrix.nbytes() + packed.nbytes();
        matrix = packed;
    };
    pack(weights.conv1);
    pack(weights.conv2);
    for (auto& layer : weights.encoderLayers) {
        for (auto* matrix : { &layer.attention.query, &layer.attention.key, &layer.attention.value,
                              &layer.attention.out, &layer.feedForward.up, &layer.feedForward.down }) {
            pack(*matrix);
        }
    }
    // These two project the encoder's output, which stays the same for a whole window; the
    // decoder's other matrices are left alone here.
    for (auto& layer : weights.decoderLayers) {
        pack(layer.cross.key);
        pack(layer.cross.value);
    }
    return true;
}

WhisperWeights WhisperWeights::load(const std::filesystem::path& folder, const WhisperConfig& config,
                                   const std::function<bool()>& shouldStop)
{
    const auto file = folder / "model.safetensors";
    if (!std::filesystem::exists(file)) {
        throw WhisperLoadError("The Whisper model has no model.safetensors.");
    }
    std::unordered_map<std::string, mx::array> tensors;
    try {
        tensors = mx::load_safetensors(file.string(), mx::Device::cpu).first;
    } catch (const std::exception& e) {
        throw WhisperLoadError(std::string("model.safetensors of the Whisper model cannot be read: ") + e.what());
    }
    WhisperWeights weights;
    auto table = whisperTensorTable(weights, config);
    // Passing this check is what lets the loop below use each lookup without testing it. No name
    // occurs twice in the table, so an erased tensor is not looked up again.
    checkTensors(table, tensors);
    for (auto& slot : table) {
        // Polled once per tensor, so a stop waits for the current one at most. The partly filled
        // weights are local and go away with the exception.
        if (shouldStop && shouldStop()) {
            throw Cancelled();
        }
        auto found = tensors.find(slot.name);
        // One common type lets the halving compare against float32. For a float16 checkpoint the
        // round trip is exact for ordinary values, so its decoder matrices return to float16 at
        // the end.
        auto tensor = mx::astype(found->second, mx::float32);
        if (slot.shape.size() == 3) {
            // Checkpoints keep convolutions as (out, in, kernel); MLX wants (out, kernel, in).
            tensor = mx::contiguous(mx::transpose(tensor, { 0, 2, 1 }));
        }
        // Forces the conversion now; a lazy result would keep the source array alive past the
        // erase below.
        mx::eval(tensor);
        weights.bytes += tensor.nbytes();
        *slot.target = tensor;
        tensors.erase(found); // frees the original (possibly float16) buffer early
    }
    // Comes after the loop because it needs the decoder fields filled and their float32 sizes
    // already in the total.
    halveDecoderStepWeights(weights);
    return weights;
}

} // namespace corvane
