/*
 * Turns a model.safetensors file into weights ready for the forward pass. parakeetTensorTable
 * pairs the name and raw shape of each expected tensor with a pointer into a ParakeetWeights; load
 * walks that table, checks, converts and stores the tensors, then folds several of them so that
 * inference needs fewer products. The pointers dictate the order: the table sizes the vectors
 * before taking addresses, so it is built before storedLinears lists its weights, and the weights
 * object may neither move nor resize until the table is worked through. With a precision, linear
 * weights are packed as they are read, and those that folding creates are packed at the end.
 */
#include "Engine/Speech/Parakeet/ParakeetWeights.h"

#include "Engine/Speech/Parakeet/ParakeetLoadError.h"

#include <mlx/io.h>
#include <mlx/memory.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <set>
#include <unordered_map>

namespace corvane {

namespace {

// Added to the running variance before the root, so a channel with zero variance still gets a
// finite scale. It has to equal the value the model was trained with; this is PyTorch's batch norm
// default.
constexpr float batchNormEpsilon = 1e-5f;

void addNorm(std::vector<ParakeetTensorSlot>& table, const std::string& prefix, ParakeetNorm& norm, int width)
{
    table.push_back({ prefix + ".weight", { width }, &norm.weight });
    table.push_back({ prefix + ".bias", { width }, &norm.bias });
}

// Appends the slots of one encoder layer under the prefix `p`, such as "encoder.layers.0". Shapes
// are those of the file, before toForwardLayout; `l` must keep its address while the table is in
// use.
void addLayer(std::vector<ParakeetTensorSlot>& table, const std::string& p, ParakeetLayer& l, const ParakeetConfig& c)
{
    const int d = c.width, f = c.feedForward, headWidth = c.width / c.heads;
    addNorm(table, p + ".norm_feed_forward1", l.feedForward1Norm, d);
    table.push_back({ p + ".feed_forward1.linear1.weight", { f, d }, &l.feedForward1.up });
    table.push_back({ p + ".feed_forward1.linear2.weight", { d, f }, &l.feedForward1.down });
    addNorm(table, p + ".norm_self_att", l.attentionNorm, d);
    table.push_back({ p + ".self_attn.q_proj.weight", { d, d }, &l.attention.query });
    table.push_back({ p + ".self_attn.k_proj.weight", { d, d }, &l.attention.key });
    table.push_back({ p + ".self_attn.v_proj.weight", { d, d }, &l.attention.value });
    table.push_back({ p + ".self_attn.o_proj.weight", { d, d }, &l.attention.out });
    table.push_back({ p + ".self_attn.relative_k_proj.weight", { d, d }, &l.attention.position });
    table.push_back({ p + ".self_attn.bias_u", { c.heads, headWidth }, &l.attention.biasU });
    table.push_back({ p + ".self_attn.bias_v", { c.heads, headWidth }, &l.attention.biasV });
    addNorm(table, p + ".norm_conv", l.convolutionNorm, d);
    table.push_back({ p + ".conv.pointwise_conv1.weight", { 2 * d, d, 1 }, &l.convolution.pointwiseIn });
    table.push_back({ p + ".conv.depthwise_conv.weight", { d, 1, c.convKernel }, &l.convolution.depthwise });
    table.push_back({ p + ".conv.norm.weight", { d }, &l.convolution.normWeight });
    table.push_back({ p + ".conv.norm.bias", { d }, &l.convolution.normBias });
    table.push_back({ p + ".conv.norm.running_mean", { d }, &l.convolution.normMean });
    table.push_back({ p + ".conv.norm.running_var", { d }, &l.convolution.normVariance });
    // A scalar, hence the empty shape. It needs a slot although nothing is stored: without one,
    // load would reject the file for holding an unknown tensor.
    table.push_back({ p + ".conv.norm.num_batches_tracked", {}, nullptr });
    table.push_back({ p + ".conv.pointwise_conv2.weight", { d, d, 1 }, &l.convolution.pointwiseOut });
    addNorm(table, p + ".norm_feed_forward2", l.feedForward2Norm, d);
    table.push_back({ p + ".feed_forward2.linear1.weight", { f, d }, &l.feedForward2.up });
    table.push_back({ p + ".feed_forward2.linear2.weight", { d, f }, &l.feedForward2.down });
    addNorm(table, p + ".norm_out", l.outNorm, d);
}

// Writes a shape for the error messages: {4, 9} becomes "(4, 9)" and a scalar's empty shape "()".
std::string describeShape(const mx::Shape& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + ")";
}

//! Converts a tensor from the checkpoint's layout to the one the forward pass reads.
mx::array toForwardLayout(const mx::array& tensor)
{
    // The rank and the dimensions of size 1 alone tell the kinds of convolution apart, so the
    // order of the tests matters: a depthwise 2-D weight has to be caught before the general
    // rank-4 case, whose reshape would fail on a kernel larger than 1×1. Matrices, vectors and
    // scalars pass through unchanged.
    const auto& shape = tensor.shape();
    if (shape.size() == 4 && shape[1] == 1) {
        // A 2-D convolution with one input channel per group: (out, 1, kh, kw) → MLX's
        // (out, kh, kw, 1).
        return mx::transpose(tensor, { 0, 2, 3, 1 });
    }
    if (shape.size() == 4) {
        // A pointwise 2-D convolution: (out, in, 1, 1) → (out, in).
        return mx::reshape(tensor, { shape[0], shape[1] });
    }
    if (shape.size() == 3 && shape[2] == 1) {
        return mx::reshape(tensor, { shape[0], shape[1] }); // pointwise 1-D: (out, in)
    }
    // With 4 channels and a kernel of 9, (4, 1, 9) is reshaped to (4, 9) and transposed to (9, 4),
    // so each row holds one tap of all channels.
    if (shape.size() == 3) {
        return mx::transpose(mx::reshape(tensor, { shape[0], shape[2] }), { 1, 0 }); // depthwise: (kernel, channels)
    }
    return tensor;
}

} // namespace

// Besides building the list, this sizes `subsampling`, `layers` and `lstm` from the config. Each
// resize comes before the first pointer into its vector is taken; a later one could reallocate and
// leave the slots dangling.
std::vector<ParakeetTensorSlot> parakeetTensorTable(ParakeetWeights& w, const ParakeetConfig& c)
{
    const int k = c.subsamplingKernel, channels = c.subsamplingChannels;
    std::vector<ParakeetTensorSlot> table;
    // The subsampling's module list interleaves activations: convolutions sit at 0, then
    // at 2 and 3, 5 and 6, ... (a depthwise and a pointwise one per later stage).
    table.push_back({ "encoder.subsampling.layers.0.weight", { channels, 1, k, k }, &w.firstConv });
    table.push_back({ "encoder.subsampling.layers.0.bias", { channels }, &w.firstConvBias });
    w.subsampling.resize(std::size_t(c.subsamplingStages() - 1));
    for (std::size_t i = 0; i < w.subsampling.size(); ++i) {
        const auto depthwise = "encoder.subsampling.layers." + std::to_string(2 + 3 * i);
        const auto pointwise = "encoder.subsampling.layers." + std::to_string(3 + 3 * i);
        auto& stage = w.subsampling[i];
        table.push_back({ depthwise + ".weight", { channels, 1, k, k }, &stage.depthwise });
        table.push_back({ depthwise + ".bias", { channels }, &stage.depthwiseBias });
        table.push_back({ pointwise + ".weight", { channels, channels, 1, 1 }, &stage.pointwise });
        table.push_back({ pointwise + ".bias", { channels }, &stage.pointwiseBias });
    }
    // The channels and the remaining mel bins are flattened into one vector per frame: 256
    // channels, 128 mel bins and a factor of 8 give 256 · 16 = 4096 inputs.
    const int flattened = channels * (c.melBins / c.subsamplingFactor);
    table.push_back({ "encoder.subsampling.linear.weight", { c.width, flattened }, &w.subsamplingOut });
    table.push_back({ "encoder.subsampling.linear.bias", { c.width }, &w.subsamplingOutBias });
    w.layers.resize(std::size_t(c.layers));
    for (int i = 0; i < c.layers; ++i) {
        addLayer(table, "encoder.layers." + std::to_string(i), w.layers[std::size_t(i)], c);
    }
    const int e = c.decoderWidth;
    table.push_back({ "encoder_projector.weight", { e, c.width }, &w.encoderProjection });
    table.push_back({ "encoder_projector.bias", { e }, &w.encoderProjectionBias });
    table.push_back({ "decoder.embedding.weight", { c.vocabSize, e }, &w.embedding });
    w.lstm.resize(std::size_t(c.decoderLayers));
    for (int i = 0; i < c.decoderLayers; ++i) {
        const auto n = std::to_string(i);
        auto& layer = w.lstm[std::size_t(i)];
        table.push_back({ "decoder.lstm.weight_ih_l" + n, { 4 * e, e }, &layer.inputWeights });
        table.push_back({ "decoder.lstm.weight_hh_l" + n, { 4 * e, e }, &layer.hiddenWeights });
        table.push_back({ "decoder.lstm.bias_ih_l" + n, { 4 * e }, &layer.inputBias });
        table.push_back({ "decoder.lstm.bias_hh_l" + n, { 4 * e }, &layer.hiddenBias });
    }
    table.push_back({ "decoder.decoder_projector.weight", { e, e }, &w.decoderProjection });
    table.push_back({ "decoder.decoder_projector.bias", { e }, &w.decoderProjectionBias });
    // One output for each vocabulary entry and one for each duration share a single head.
    const int outputs = c.vocabSize + int(c.durations.size());
    table.push_back({ "joint.head.weight", { outputs, e }, &w.jointHead });
    table.push_back({ "joint.head.bias", { outputs }, &w.jointHeadBias });
    return table;
}

// Shape problems and missing or unknown names are collected and thrown together, while an
// unreadable file or tensor throws at once. Folding starts only after the whole table has matched.
ParakeetWeights ParakeetWeights::load(const std::filesystem::path& folder, const ParakeetConfig& config,
                                      std::optional<kernels::LinearPrecision> precision)
{
    const auto file = folder / "model.safetensors";
    if (!std::filesystem::exists(file)) {
        throw ParakeetLoadError("The Parakeet model has no model.safetensors.");
    }
    std::unordered_map<std::string, mx::array> tensors;
    try {
        // MLX loads lazily: this reads the header with names and shapes, and the data follows when
        // a tensor is evaluated.
        tensors = mx::load_safetensors(file.string(), mx::Device::cpu).first;
    } catch (const std::exception& e) {
        throw ParakeetLoadError(std::string("model.safetensors of the Parakeet model cannot be read: ") + e.what());
    }
    ParakeetWeights weights;
    std::string problems;
    auto note = [&problems](const std::string& problem) {
        problems += (problems.empty() ? "" : "; ") + problem;
    };
    const auto table = parakeetTensorTable(weights, config);
    std::set<const mx::array*> packedOnRead;
    // The targets to pack are recognised by address, so this has to follow parakeetTensorTable,
    // which gives `layers` and `subsampling` their elements. Without a precision the set stays
    // empty, which is why `*precision` can be read below wherever a target is found in it.
    if (precision) {
        for (auto* linear : weights.storedLinears()) {
            packedOnRead.insert(linear);
        }
        // Packed panels of 32 outputs stack like the rows they hold: the three packed
        // projections concatenated are the packed fold.
        for (auto& layer : weights.layers) {
            packedOnRead.insert({ &layer.attention.query, &layer.attention.key, &layer.attention.value });
        }
    }
    for (const auto& slot : table) {
        auto found = tensors.find(slot.name);
        if (found == tensors.end()) {
            note("lacks " + slot.name);
            continue;
        }
        const mx::Shape expected(slot.shape.begin(), slot.shape.end());
        // Compared before any conversion, because the slots carry the file's shapes.
        if (found->second.shape() != expected) {
            note(slot.name + " has the shape " + describeShape(found->second.shape()) + ", not " +
                 describeShape(expected));
        } else if (slot.target) {
            // A transpose may be only a strided view of the old data; contiguous lays the values
            // out in row order.
            auto tensor = mx::contiguous(toForwardLayout(mx::astype(found->second, mx::float32)));
            try {
                mx::eval(tensor); // reads the bytes: a truncated file fails here
            } catch (const std::exception& e) {
                throw ParakeetLoadError("model.safetensors cannot be read at " + slot.name + ": " + e.what());
            }
            if (packedOnRead.count(slot.target)) {
                *slot.target = kernels::packLinearWeight(tensor, *precision);
                tensor = mx::array(0.0f);
                // The map holds a second handle on the tensor. Both must go before the cache is
                // cleared, since a buffer still referenced is not released.
                found->second = mx::array(0.0f);
                mx::clear_cache(); // the float32 copy goes back to the system, not to MLX's cache
            } else {
                *slot.target = tensor;
            }
        }
        // A misshapen tensor is erased too, so it is reported once and not again as unknown. What
        // remains after the loop has no slot.
        tensors.erase(found);
    }
    for (const auto& [name, tensor] : tensors) {
        note("holds the unknown tensor " + name);
    }
    // Has to come before the folding: a target that was never filled still holds its scalar
    // placeholder, which cannot be concatenated.
    if (!problems.empty()) {
        throw ParakeetLoadError("The Parakeet model file does not fit its config: " + problems + ".");
    }
    for (auto& layer : weights.layers) {
        auto& a = layer.attention;
        // One product instead of three; packed or not, the projections stack along the outputs.
        a.queryKeyValue = mx::concatenate({ a.query, a.key, a.value }, 0);
        // Evaluating first detaches the result from its inputs, so that resetting the three
        // handles really frees them.
        mx::eval(a.queryKeyValue);
        a.query = a.key = a.value = mx::array(0.0f);
        auto& conv = layer.convolution;
        // Batch norm, (x − mean) · weight ÷ sqrt(var + eps) + bias, becomes x · scale + shift.
        // Ignoring eps, weight 2, bias 1, mean 3 and variance 4 give scale 1 and shift −2; x = 5
        // yields 3 either way. The shift uses the scale, so the scale comes first.
        conv.normScale = mx::multiply(conv.normWeight, mx::rsqrt(mx::add(conv.normVariance, mx::array(batchNormEpsilon))));
        conv.normShift = mx::subtract(conv.normBias, mx::multiply(conv.normMean, conv.normScale));
        mx::eval(conv.normScale, conv.normShift);
        conv.normWeight = conv.normBias = conv.normMean = conv.normVariance = mx::array(0.0f);
        mx::clear_cache(); // the three projections as read go back, not into MLX's cache
    }
    for (auto& layer : weights.lstm) {
        // Both biases are added to the same gate sums, so one vector can replace them.
        layer.bias = mx::add(layer.inputBias, layer.hiddenBias);
        // Input columns come first, then hidden ones; the vector multiplied by `gates` must be
        // stacked in that order.
        layer.gates = mx::concatenate({ layer.inputWeights, layer.hiddenWeights }, 1);
        mx::eval(layer.bias, layer.gates);
        layer.inputBias = layer.hiddenBias = layer.inputWeights = layer.hiddenWeights = mx::array(0.0f);
    }
    // Rounds the rows up to the next multiple of 32: 8198 rows become 8224, with 26 rows of zeros
    // at the bottom, so real outputs keep their indices. The bias keeps its unpadded length.
    const int headRows = weights.jointHead.shape(0), paddedRows = (headRows + 31) / 32 * 32;
    weights.jointHead = mx::pad(weights.jointHead, { { 0, paddedRows - headRows }, { 0, 0 } });
    mx::eval(weights.jointHead);
    if (precision) {
        // Weights packed on read pass through unchanged; this pass is for the LSTM gates and the
        // joint head, which get their final form only above.
        weights.packLinears(*precision);
        mx::clear_cache();
    }
    return weights;
}

// Shared by load, which matches the addresses against the table, and packLinears. Query, key and
// value are left out because load replaces them with scalars once they are folded. The pointers
// hold only while this object stays in place and its vectors keep their size.
std::vector<mx::array*> ParakeetWeights::storedLinears()
{
    std::vector<mx::array*> list;
    for (auto& stage : subsampling) {
        list.push_back(&stage.pointwise);
    }
    list.push_back(&subsamplingOut);
    for (auto& layer : layers) {
        for (auto* weight : { &layer.feedForward1.up, &layer.feedForward1.down, &layer.attention.position,
                              &layer.attention.out, &layer.convolution.pointwiseIn, &layer.convolution.pointwiseOut,
                              &layer.feedForward2.up, &layer.feedForward2.down }) {
            list.push_back(weight);
        }
    }
    list.push_back(&encoderProjection);
    list.push_back(&decoderProjection);
    return list;
}

void ParakeetWeights::packLinears(kernels::LinearPrecision precision)
{
    // The decoder steps a row at a time, so reading its weights is its cost: half the bytes
    // in bfloat16. A weight packed already stays as it is.
    auto pack = [precision](mx::array& weight) { weight = kernels::packLinearWeight(weight, precision); };
    for (auto* weight : storedLinears()) {
        pack(*weight);
    }
    // The weights below exist in their final form only after load has folded or padded them, so
    // they are not in storedLinears.
    for (auto& layer : layers) {
        pack(layer.attention.queryKeyValue);
    }
    for (auto& layer : lstm) {
        pack(layer.gates);
    }
    pack(jointHead);
}

} // namespace corvane
