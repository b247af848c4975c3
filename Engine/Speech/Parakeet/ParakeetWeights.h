#pragma once

#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Speech/Parakeet/ParakeetConfig.h"

#include <mlx/array.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

namespace mx = mlx::core;

struct ParakeetNorm {
    mx::array weight { 0.0f }, bias { 0.0f };
};

//! A half-step feed-forward: width → feedForward (SiLU) → width, no biases.
struct ParakeetFeedForward {
    mx::array up { 0.0f };   //!< linear1, (feedForward, width)
    mx::array down { 0.0f }; //!< linear2, (width, feedForward)
};

//! Relative-position self-attention; projections (out, in), no biases.
struct ParakeetAttention {
    mx::array query { 0.0f }, key { 0.0f }, value { 0.0f }, out { 0.0f }; //!< as stored
    mx::array queryKeyValue { 0.0f }; //!< folded: query, key and value stacked, (3·width, width)
    mx::array position { 0.0f }; //!< relative_k_proj, applied to the sinusoidal positions
    mx::array biasU { 0.0f };    //!< (heads, head width), added to queries against content
    mx::array biasV { 0.0f };    //!< (heads, head width), added to queries against positions
};

//! The convolution module. The batch norm is folded at load into a per-channel scale and
//! shift (inference statistics only).
struct ParakeetConvolution {
    mx::array pointwiseIn { 0.0f };  //!< (2·width, width): the GLU's two halves
    mx::array depthwise { 0.0f };    //!< (kernel, width): tap k of every channel
    mx::array normWeight { 0.0f }, normBias { 0.0f }; //!< the batch norm as stored
    mx::array normMean { 0.0f }, normVariance { 0.0f }; //!< its running statistics
    mx::array normScale { 0.0f };    //!< folded: weight ÷ sqrt(running_var + eps)
    mx::array normShift { 0.0f };    //!< folded: bias − running_mean · normScale
    mx::array pointwiseOut { 0.0f }; //!< (width, width)
};

struct ParakeetLayer {
    ParakeetNorm feedForward1Norm;
    ParakeetFeedForward feedForward1;
    ParakeetNorm attentionNorm;
    ParakeetAttention attention;
    ParakeetNorm convolutionNorm;
    ParakeetConvolution convolution;
    ParakeetNorm feedForward2Norm;
    ParakeetFeedForward feedForward2;
    ParakeetNorm outNorm;
};

//! One stride-2 stage after the first: a depthwise 2-D convolution and a pointwise one.
struct ParakeetSubsamplingStage {
    mx::array depthwise { 0.0f }, depthwiseBias { 0.0f }; //!< (channels, kernel, kernel, 1), (channels)
    mx::array pointwise { 0.0f }, pointwiseBias { 0.0f }; //!< (channels, channels), (channels)
};

//! The LSTM of the prediction network, gates in the order input, forget, cell, output.
struct ParakeetLSTMLayer {
    mx::array inputWeights { 0.0f };  //!< (4·width, width)
    mx::array hiddenWeights { 0.0f }; //!< (4·width, width)
    mx::array inputBias { 0.0f }, hiddenBias { 0.0f }; //!< as stored, (4·width)
    mx::array bias { 0.0f };          //!< folded: bias_ih + bias_hh
    //! folded: [inputWeights | hiddenWeights], (4·width, 2·width), applied to the input and
    //! the hidden state stacked: one product a step instead of two
    mx::array gates { 0.0f };
};

//! Every tensor of a Parakeet TDT checkpoint on the CPU: in float32 as loaded, the linear
//! weights rearranged for the packed kernels once packed (see packLinears).
struct ParakeetWeights {
    mx::array firstConv { 0.0f }, firstConvBias { 0.0f }; //!< (channels, kernel, kernel, 1)
    std::vector<ParakeetSubsamplingStage> subsampling;
    mx::array subsamplingOut { 0.0f }, subsamplingOutBias { 0.0f }; //!< (width, channels · mels ÷ factor)
    std::vector<ParakeetLayer> layers;
    mx::array encoderProjection { 0.0f }, encoderProjectionBias { 0.0f }; //!< (decoderWidth, width)
    mx::array embedding { 0.0f };                                         //!< (vocab, decoderWidth)
    std::vector<ParakeetLSTMLayer> lstm;
    mx::array decoderProjection { 0.0f }, decoderProjectionBias { 0.0f }; //!< (decoderWidth, decoderWidth)
    //! (vocab + durations, decoderWidth); after load padded with rows of zeros to a
    //! multiple of 32 rows, so that the packed kernels cover it (the decoder reads only
    //! the real rows' outputs)
    mx::array jointHead { 0.0f }, jointHeadBias { 0.0f };

    //! Loads model.safetensors of `folder`: every tensor of the table must be present with
    //! its shape, and the file may hold no tensor the table does not know. Throws
    //! ParakeetLoadError naming every missing, misshapen or unknown tensor. With a
    //! `precision` the linear weights come out packed (see packLinears), each as soon as it
    //! is read, so that memory holds one copy of the model in that precision plus the
    //! tensor being read, not the float32 file.
    static ParakeetWeights load(const std::filesystem::path& folder, const ParakeetConfig& config,
                                std::optional<kernels::LinearPrecision> precision = {});

    //! Rearranges the linear weights (subsampling pointwise and output, every
    //! layer's projections, the encoder projection) for the packed kernels, one at a time
    //! so that memory never holds a second copy of the model. Weights the processor's
    //! kernels do not cover stay as they are. The decoder's products (LSTM gates,
    //! projection, joint head) are packed too, in the same precision.
    void packLinears(kernels::LinearPrecision precision);

private:
    //! The linear weights packed as the file stores them (the folded ones are made at load).
    std::vector<mx::array*> storedLinears();
};

//! One checkpoint tensor: its name, its shape in the file, and what becomes of it.
struct ParakeetTensorSlot {
    std::string name;
    std::vector<int> shape;
    //! Where the tensor goes; empty for the batch norms' statistics counters, which the
    //! file carries but inference does not read.
    mx::array* target = nullptr;
};

//! The table of every tensor of the transformers layout, with raw checkpoint shapes. The
//! loader converts the few that need another layout (convolutions, norms, LSTM biases).
std::vector<ParakeetTensorSlot> parakeetTensorTable(ParakeetWeights& weights, const ParakeetConfig& config);

} // namespace corvane
