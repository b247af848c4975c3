#pragma once

#include "Engine/Speech/Sortformer/SortformerConfig.h"

#include <mlx/array.h>

#include <vector>

namespace corvane {

class TorchCheckpoint;
namespace mx = mlx::core;

struct SortformerLinear {
    mx::array weight { 0.0f }; //!< (out, in), as checkpoints keep it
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
    SortformerLinear query, key, value, out;
    mx::array position { 0.0f };            //!< linear_pos, no bias
    mx::array biasU { 0.0f }, biasV { 0.0f }; //!< (heads, head width)
    SortformerNorm convNorm;
    SortformerLinear pointwise1;            //!< (2 × width, width)
    mx::array depthwise { 0.0f };           //!< (width, kernel)
    mx::array depthwiseBias { 0.0f };
    mx::array bnScale { 0.0f }, bnShift { 0.0f }; //!< batch norm folded into a scale and a shift
    SortformerLinear pointwise2;
    SortformerNorm feedForward2Norm;
    SortformerLinear feedForward2Up, feedForward2Down;
    SortformerNorm outNorm;
};

//! One post-norm Transformer block.
struct SortformerTransformerLayer {
    SortformerLinear query, key, value, out;
    SortformerNorm norm1;
    SortformerLinear up, down;
    SortformerNorm norm2;
};

//! Every tensor the streaming Sortformer runs on, float32 on the CPU.
struct SortformerWeights {
    mx::array window { 0.0f };     //!< analysis window, (window length)
    mx::array filterbank { 0.0f }; //!< mel filters, (bins, fft / 2 + 1)
    //! Subsampling: a full 3×3 convolution then depthwise and pointwise pairs, MLX layout
    //! (out, kh, kw, in).
    std::vector<mx::array> subsamplingConv, subsamplingBias;
    SortformerLinear subsamplingOut;
    std::vector<SortformerConformerLayer> conformer;
    SortformerLinear projection;   //!< encoder width → transformer width
    std::vector<SortformerTransformerLayer> transformer;
    SortformerLinear hidden;       //!< first_hidden_to_hidden
    SortformerLinear speakers;     //!< single_hidden_to_spks

    //! Takes the tensors from `checkpoint`, checking each name and shape against `config`.
    //! Throws `CheckpointError` naming the first tensor that is missing or of another shape.
    static SortformerWeights from(const TorchCheckpoint& checkpoint, const SortformerConfig& config);
};

} // namespace corvane
