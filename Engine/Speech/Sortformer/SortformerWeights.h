#pragma once

#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Speech/Sortformer/SortformerConfig.h"

#include <mlx/array.h>

#include <vector>

namespace corvane {

class TorchCheckpoint;
namespace mx = mlx::core;

struct SortformerLinear {
    mx::array weight { 0.0f }; //!< (out, in), as checkpoints keep it, or packed (see packLinears)
    mx::array bias { 0.0f };
};

struct SortformerNorm {
    mx::array weight { 0.0f }, bias { 0.0f };
};

//! One FastConformer block: half feed-forward, relative-position attention, convolution,
//! half feed-forward, each behind a layer norm and a residual.
struct SortformerConformerLayer {
    SortformerNorm feedForward1Norm;
    SortformerLinear feedForward1Up, feedForward1Down;
    SortformerNorm attentionNorm;
    SortformerLinear queryKeyValue;         //!< linear_q, linear_k and linear_v stacked: (3 × width, width)
    SortformerLinear out;
    mx::array position { 0.0f };            //!< linear_pos, no bias
    mx::array biasU { 0.0f }, biasV { 0.0f }; //!< (heads, head width)
    SortformerNorm convNorm;
    SortformerLinear pointwise1;            //!< (2 × width, width): the gated unit's two halves
    mx::array depthwise { 0.0f };           //!< (kernel, width): tap k of every channel
    //! The depthwise convolution's bias and the batch norm folded into one scale and shift:
    //! (conv + bias) · s + t = conv · s + (bias · s + t).
    mx::array convScale { 0.0f }, convShift { 0.0f };
    SortformerLinear pointwise2;
    SortformerNorm feedForward2Norm;
    SortformerLinear feedForward2Up, feedForward2Down;
    SortformerNorm outNorm;
};

//! One post-norm Transformer block.
struct SortformerTransformerLayer {
    SortformerLinear queryKeyValue; //!< query_net, key_net and value_net stacked: (3 × width, width)
    SortformerLinear out;
    SortformerNorm norm1;
    SortformerLinear up, down;
    SortformerNorm norm2;
};

//! Every tensor the streaming Sortformer runs on, float32 on the CPU.
struct SortformerWeights {
    mx::array window { 0.0f };     //!< analysis window, (window length)
    mx::array filterbank { 0.0f }; //!< mel filters, (bins, fft / 2 + 1), as a linear weight
    //! Subsampling: a 3×3 convolution from one channel, then pairs of a depthwise 3×3
    //! convolution, (channels, 3, 3, 1), and a pointwise one, (channels, channels) as a linear
    //! weight.
    std::vector<mx::array> subsamplingConv, subsamplingBias;
    SortformerLinear subsamplingOut;
    std::vector<SortformerConformerLayer> conformer;
    SortformerLinear projection;   //!< encoder width → transformer width
    std::vector<SortformerTransformerLayer> transformer;
    SortformerLinear hidden;       //!< first_hidden_to_hidden
    SortformerLinear speakers;     //!< single_hidden_to_spks; packed, padded with zero rows to a panel

    //! Takes the tensors from `checkpoint`, checking each name and shape against `config`.
    //! Throws `CheckpointError` naming the first tensor that is missing or of another shape.
    static SortformerWeights from(const TorchCheckpoint& checkpoint, const SortformerConfig& config);

    //! Rearranges every linear weight of the network (the mel filters, subsampling pointwise
    //! and output, the conformer's and the Transformer's products, the projection and the
    //! heads) for the packed kernels, one at a time. Weights the processor's kernels do not
    //! cover stay as they are; the network takes either form.
    void packLinears(kernels::LinearPrecision precision);
};

} // namespace corvane
