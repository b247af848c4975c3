/*
 * Builds the network's arrays from a PyTorch checkpoint and can then rearrange them for the packed
 * matrix kernels. The tensors are looked up by name through a small table that rejects a missing
 * name or an unexpected shape, so a wrong checkpoint fails while loading and not in the middle of
 * inference. On the way, convolution weights change to MLX's axis order, the query, key and value
 * layers become one, and the batch norm is folded into a scale and a shift. Packing works in place
 * on the finished weights and relies on the order in which the subsampling convolutions were
 * pushed.
 */
#include "Engine/Speech/Sortformer/SortformerWeights.h"

#include "Engine/Speech/Sortformer/CheckpointError.h"
#include "Engine/Speech/Sortformer/TorchCheckpoint.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <sstream>

namespace corvane {

namespace {

// Writes a shape the way Python prints a tuple of several numbers, for the error text: {80, 257}
// gives "(80, 257)".
std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::ostringstream out;
    out << "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        out << (i ? ", " : "") << shape[i];
    }
    out << ")";
    return out.str();
}

//! Looks tensors up by name and checks their shapes.
class Table {
public:
    // Holds a reference to the checkpoint's tensors and no copy, so a Table must not outlive the
    // checkpoint it was made from.
    explicit Table(const TorchCheckpoint& checkpoint) : tensors_(checkpoint.tensors()) {}

    // Both checks come before the array is built. The values are copied through an iterator, so
    // the result does not point into the checkpoint, which may be destroyed once the weights are
    // made.
    mx::array take(const std::string& name, const std::vector<std::int64_t>& shape) const
    {
        const auto it = tensors_.find(name);
        if (it == tensors_.end()) {
            throw CheckpointError("The speaker model lacks the tensor " + name + ".");
        }
        // The comparison is exact, rank included: (1, 80, 257) does not pass for (80, 257).
        // Callers therefore ask for the checkpoint's own shape and reshape afterwards.
        if (it->second.shape != shape) {
            throw CheckpointError("The speaker model's tensor " + name + " is " + shapeText(it->second.shape)
                                  + " where the configuration needs " + shapeText(shape) + ".");
        }
        mx::Shape dims;
        for (auto d : shape) {
            dims.push_back(int(d));
        }
        return mx::array(it->second.values.begin(), dims, mx::float32);
    }

    // The output width comes first, as in the stored weight: out = 2048 and in = 512 asks for a
    // (2048, 512) weight and a bias of 2048.
    SortformerLinear linear(const std::string& name, std::int64_t out, std::int64_t in) const
    {
        return { take(name + ".weight", { out, in }), take(name + ".bias", { out }) };
    }

    SortformerNorm norm(const std::string& name, std::int64_t width) const
    {
        return { take(name + ".weight", { width }), take(name + ".bias", { width }) };
    }

private:
    const std::map<std::string, TorchCheckpoint::Tensor>& tensors_;
};

//! PyTorch's (out, in, kh, kw) convolution weight in MLX's (out, kh, kw, in).
mx::array conv2d(const mx::array& weight)
{
    // A transpose only changes the strides over the same memory; contiguous lays the values out in
    // the new order. A (ch, 1, 3, 3) weight becomes (ch, 3, 3, 1).
    return mx::contiguous(mx::transpose(weight, { 0, 2, 3, 1 }));
}

//! Linear layers over the same input stacked into one: their weights' rows and their biases
//! one after the other.
SortformerLinear stacked(const std::vector<SortformerLinear>& parts)
{
    // Three (d, d) weights give one (3d, d) weight, so a single product yields the three outputs
    // side by side, in the order of `parts`. Code that splits the result depends on that order.
    std::vector<mx::array> weights, biases;
    for (const auto& part : parts) {
        weights.push_back(part.weight);
        biases.push_back(part.bias);
    }
    return { mx::concatenate(weights, 0), mx::concatenate(biases, 0) };
}

} // namespace

SortformerWeights SortformerWeights::from(const TorchCheckpoint& checkpoint, const SortformerConfig& c)
{
    const Table t(checkpoint);
    SortformerWeights w;
    // A real transform of n samples has n / 2 + 1 distinct bins: 512 gives 257.
    const std::int64_t bins = c.fftSize / 2 + 1;
    w.window = t.take("preprocessor.featurizer.window", { c.windowLength });
    w.filterbank = mx::reshape(t.take("preprocessor.featurizer.fb", { 1, c.melBins, bins }), { c.melBins, int(bins) });

    const std::int64_t ch = c.subsamplingChannels;
    const std::string pre = "encoder.pre_encode.conv.";
    w.subsamplingConv.push_back(conv2d(t.take(pre + "0.weight", { ch, 1, 3, 3 })));
    w.subsamplingBias.push_back(t.take(pre + "0.bias", { ch }));
    int stages = 0;
    // Counts the halvings after the first convolution, which does one itself: a subsampling of 8
    // passes through 8 and 4, which gives two stages.
    for (int f = c.subsampling; f > 2; f /= 2) {
        ++stages;
    }
    for (int s = 0; s < stages; ++s) {
        // The numbers are positions in the checkpoint's layer sequence, which advances by three
        // per stage: 2 and 3 for the first stage, 5 and 6 for the second.
        const auto depthwise = std::to_string(2 + 3 * s);
        const auto pointwise = std::to_string(3 + 3 * s);
        w.subsamplingConv.push_back(conv2d(t.take(pre + depthwise + ".weight", { ch, 1, 3, 3 })));
        w.subsamplingBias.push_back(t.take(pre + depthwise + ".bias", { ch }));
        // A 1×1 convolution is a matrix product over the channels, so the two kernel axes are
        // dropped. Pushing depthwise before pointwise puts the pointwise weights at the even
        // indices from 2 on, which packLinears counts on.
        w.subsamplingConv.push_back(mx::reshape(t.take(pre + pointwise + ".weight", { ch, ch, 1, 1 }), { int(ch), int(ch) }));
        w.subsamplingBias.push_back(t.take(pre + pointwise + ".bias", { ch }));
    }
    std::int64_t reduced = c.melBins;
    // Runs once more than the stage count, since the first convolution also halves the mel axis.
    // With a subsampling of 8, 80 bins shrink to 40, 20 and 10, and the output layer then takes ch
    // × 10 inputs.
    for (int f = c.subsampling; f > 1; f /= 2) {
        reduced = (reduced - 1) / 2 + 1; // a stride-2 convolution with padding 1
    }
    const std::int64_t d = c.encoderDim;
    w.subsamplingOut = t.linear("encoder.pre_encode.out", d, ch * reduced);

    const std::int64_t heads = c.encoderHeads;
    const std::int64_t ff = d * c.feedForwardExpansion;
    for (int i = 0; i < c.encoderLayers; ++i) {
        const auto p = "encoder.layers." + std::to_string(i) + ".";
        SortformerConformerLayer l;
        l.feedForward1Norm = t.norm(p + "norm_feed_forward1", d);
        l.feedForward1Up = t.linear(p + "feed_forward1.linear1", ff, d);
        l.feedForward1Down = t.linear(p + "feed_forward1.linear2", d, ff);
        l.attentionNorm = t.norm(p + "norm_self_att", d);
        // The order query, key, value is part of the layout: swapping two parts would still give
        // the right shape but wrong attention.
        l.queryKeyValue = stacked({ t.linear(p + "self_attn.linear_q", d, d), t.linear(p + "self_attn.linear_k", d, d),
                                    t.linear(p + "self_attn.linear_v", d, d) });
        l.out = t.linear(p + "self_attn.linear_out", d, d);
        l.position = t.take(p + "self_attn.linear_pos.weight", { d, d });
        // One bias row per head. The encoder width has to be a multiple of the head count: 512
        // over 8 heads gives (8, 64).
        l.biasU = t.take(p + "self_attn.pos_bias_u", { heads, d / heads });
        l.biasV = t.take(p + "self_attn.pos_bias_v", { heads, d / heads });
        l.convNorm = t.norm(p + "norm_conv", d);
        l.pointwise1 = { mx::reshape(t.take(p + "conv.pointwise_conv1.weight", { 2 * d, d, 1 }), { int(2 * d), int(d) }),
                         t.take(p + "conv.pointwise_conv1.bias", { 2 * d }) };
        // From (d, 1, kernel) to (kernel, d), so that one tap's values for neighbouring channels
        // lie next to each other in memory.
        l.depthwise = mx::contiguous(
            mx::transpose(mx::reshape(t.take(p + "conv.depthwise_conv.weight", { d, 1, c.convKernel }), { int(d), c.convKernel })));
        const auto depthwiseBias = t.take(p + "conv.depthwise_conv.bias", { d });
        const auto gamma = t.take(p + "conv.batch_norm.weight", { d });
        const auto beta = t.take(p + "conv.batch_norm.bias", { d });
        const auto mean = t.take(p + "conv.batch_norm.running_mean", { d });
        const auto var = t.take(p + "conv.batch_norm.running_var", { d });
        // At inference the batch norm uses its stored mean and variance, so it is a fixed scale
        // and shift per channel. The small constant is PyTorch's default epsilon, added to the
        // variance before the root.
        l.convScale = gamma * mx::rsqrt(var + mx::array(1e-5f));
        // Example, leaving epsilon aside: gamma 2, variance 4, mean 1, beta 3 and bias 5 give
        // scale 1 and shift (5 - 1) · 1 + 3 = 7. A convolution output of 10 becomes 17, the same
        // as (10 + 5 - 1) / 2 · 2 + 3.
        l.convShift = (depthwiseBias - mean) * l.convScale + beta;
        l.pointwise2 = { mx::reshape(t.take(p + "conv.pointwise_conv2.weight", { d, d, 1 }), { int(d), int(d) }),
                         t.take(p + "conv.pointwise_conv2.bias", { d }) };
        l.feedForward2Norm = t.norm(p + "norm_feed_forward2", d);
        l.feedForward2Up = t.linear(p + "feed_forward2.linear1", ff, d);
        l.feedForward2Down = t.linear(p + "feed_forward2.linear2", d, ff);
        l.outNorm = t.norm(p + "norm_out", d);
        w.conformer.push_back(std::move(l));
    }

    const std::int64_t h = c.transformerDim;
    w.projection = t.linear("sortformer_modules.encoder_proj", h, d);
    for (int i = 0; i < c.transformerLayers; ++i) {
        const auto p = "transformer_encoder.layers." + std::to_string(i) + ".";
        SortformerTransformerLayer l;
        l.queryKeyValue = stacked({ t.linear(p + "first_sub_layer.query_net", h, h), t.linear(p + "first_sub_layer.key_net", h, h),
                                    t.linear(p + "first_sub_layer.value_net", h, h) });
        l.out = t.linear(p + "first_sub_layer.out_projection", h, h);
        l.norm1 = t.norm(p + "layer_norm_1", h);
        l.up = t.linear(p + "second_sub_layer.dense_in", c.transformerInner, h);
        l.down = t.linear(p + "second_sub_layer.dense_out", h, c.transformerInner);
        l.norm2 = t.norm(p + "layer_norm_2", h);
        w.transformer.push_back(std::move(l));
    }
    w.hidden = t.linear("sortformer_modules.first_hidden_to_hidden", h, h);
    w.speakers = t.linear("sortformer_modules.single_hidden_to_spks", c.speakers, h);
    // Everything is computed here, so that no lazy work is left tied to the loading thread.
    std::vector<mx::array> all { w.window, w.filterbank, w.subsamplingOut.weight, w.projection.weight, w.hidden.weight,
                                 w.speakers.weight };
    all.insert(all.end(), w.subsamplingConv.begin(), w.subsamplingConv.end());
    all.insert(all.end(), w.subsamplingBias.begin(), w.subsamplingBias.end());
    // The stacked, reshaped and folded arrays are results of lazy operations and have to be
    // listed. Those left out, such as the norms, come straight from `take` and already hold their
    // data. A newly derived array belongs in this list too.
    for (const auto& l : w.conformer) {
        for (const auto& a : { l.queryKeyValue.weight, l.queryKeyValue.bias, l.pointwise1.weight, l.pointwise2.weight,
                               l.depthwise, l.convScale, l.convShift }) {
            all.push_back(a);
        }
    }
    for (const auto& l : w.transformer) {
        all.push_back(l.queryKeyValue.weight);
        all.push_back(l.queryKeyValue.bias);
    }
    mx::eval(all);
    return w;
}

// Collects pointers to the weights first and then replaces them through those pointers, so the
// layer vectors must not grow or shrink in between.
void SortformerWeights::packLinears(kernels::LinearPrecision precision)
{
    // The speaker head's few outputs padded with zero rows to a panel of the packed kernels,
    // which the network drops again: a product too small for BLAS's threads to be worth waking.
    const int rows = speakers.weight.shape(0);
    constexpr int panel = 32;
    if (kernels::packedLinearAvailable(precision) && speakers.weight.ndim() == 2 && rows % panel != 0) {
        // With 4 speakers this adds 28 rows. The real outputs stay at indices 0 to 3, and the
        // added ones come out as zero because their bias is zero as well. Once padded, the row
        // count is a multiple of the panel, so a second call adds nothing.
        const int padding = panel - rows % panel;
        speakers.weight = mx::pad(speakers.weight, { { 0, padding }, { 0, 0 } });
        speakers.bias = mx::pad(speakers.bias, { { 0, padding } });
        // Padding is lazy, and the bias is not among the weights packed below, so without this it
        // would remain uncomputed when the function returns.
        mx::eval(speakers.weight, speakers.bias);
    }
    std::vector<mx::array*> linears { &filterbank, &subsamplingOut.weight, &projection.weight, &hidden.weight, &speakers.weight };
    // Index 0 is the first convolution and the odd indices are depthwise, neither of them a plain
    // matrix. Two stages make five entries, of which 2 and 4 are taken.
    for (std::size_t i = 2; i < subsamplingConv.size(); i += 2) {
        linears.push_back(&subsamplingConv[i]); // the pointwise convolutions
    }
    // The depthwise taps, the convolution's scale and shift, the norms and the attention biases
    // are left out: they are not (out, in) matrices.
    for (auto& l : conformer) {
        for (auto* a : { &l.feedForward1Up.weight, &l.feedForward1Down.weight, &l.queryKeyValue.weight, &l.out.weight,
                         &l.position, &l.pointwise1.weight, &l.pointwise2.weight, &l.feedForward2Up.weight,
                         &l.feedForward2Down.weight }) {
            linears.push_back(a);
        }
    }
    for (auto& l : transformer) {
        for (auto* a : { &l.queryKeyValue.weight, &l.out.weight, &l.up.weight, &l.down.weight }) {
            linears.push_back(a);
        }
    }
    for (auto* weight : linears) {
        // Skipping weights already packed makes a repeated call harmless, as packing expects the
        // plain layout.
        if (!kernels::isPackedLinearWeight(*weight)) {
            *weight = kernels::packLinearWeight(*weight, precision);
        }
    }
}

} // namespace corvane
