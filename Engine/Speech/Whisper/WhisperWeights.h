#pragma once

#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Speech/Whisper/WhisperConfig.h"

#include <mlx/array.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

namespace mx = mlx::core;

//! One attention block's projections; linear weights are (out, in) as checkpoints keep them.
struct WhisperAttention {
    mx::array query { 0.0f }, queryBias { 0.0f };
    mx::array key { 0.0f }; //!< the key projection has no bias
    mx::array value { 0.0f }, valueBias { 0.0f };
    mx::array out { 0.0f }, outBias { 0.0f };
};

struct WhisperLayerNorm {
    mx::array weight { 0.0f }, bias { 0.0f };
};

struct WhisperFeedForward {
    mx::array up { 0.0f }, upBias { 0.0f };     //!< fc1: width → feed-forward
    mx::array down { 0.0f }, downBias { 0.0f }; //!< fc2: feed-forward → width
};

struct WhisperEncoderLayer {
    WhisperLayerNorm attentionNorm;
    WhisperAttention attention;
    WhisperLayerNorm feedForwardNorm;
    WhisperFeedForward feedForward;
};

struct WhisperDecoderLayer {
    WhisperLayerNorm attentionNorm;
    WhisperAttention attention;
    WhisperLayerNorm crossNorm;
    WhisperAttention cross;
    WhisperLayerNorm feedForwardNorm;
    WhisperFeedForward feedForward;
};

//! Every tensor of a Whisper checkpoint on the CPU, in float32 except the matrices only the
//! decoder's steps read (see halveDecoderStepWeights).
struct WhisperWeights {
    //! conv weights in MLX layout (out, kernel, in), or packed (see packWindowLinears)
    mx::array conv1 { 0.0f }, conv1Bias { 0.0f };
    mx::array conv2 { 0.0f }, conv2Bias { 0.0f };
    mx::array encoderPositions { 0.0f }; //!< (audio context, width)
    std::vector<WhisperEncoderLayer> encoderLayers;
    WhisperLayerNorm encoderNorm;
    mx::array tokenEmbedding { 0.0f };   //!< (vocab, width); also the output projection; may be float16
    mx::array decoderPositions { 0.0f }; //!< (text context, width)
    std::vector<WhisperDecoderLayer> decoderLayers;
    WhisperLayerNorm decoderNorm;

    std::size_t bytes = 0;               //!< resident size of all the tensors

    //! Loads model.safetensors of `folder`, checking every tensor's name and shape against
    //! `config`. Throws WhisperLoadError naming every missing or misshapen tensor in one
    //! message, or every tensor the table does not use; throws Cancelled when `shouldStop`
    //! says so (it is asked between tensors).
    static WhisperWeights load(const std::filesystem::path& folder, const WhisperConfig& config,
                               const std::function<bool()>& shouldStop = {});
};

//! Stores the matrices that only the decoder's steps read (the token embedding, its layers'
//! self-attention, cross-attention query and output, and feed-forward weights) in float16 where
//! every value is a float16 value, as the published checkpoints' are: a step reads each of them
//! once a token, so half the bytes is close to half the time, and nothing is rounded. A matrix
//! with any value that float16 cannot hold stays float32. The cross-attention keys and values
//! (products over the whole window, through the BLAS) stay float32.
void halveDecoderStepWeights(WhisperWeights& weights);

//! Rearranges the weights of the products over a whole window once for the packed kernels
//! (see kernels::packLinearWeight): the front end's convolutions (flattened to (out, kernel · in)),
//! the encoder layers' projections and feed-forward layers, and the decoder's cross-attention
//! keys and values. They then run on our blocked tiles over the kernel threads instead of the
//! BLAS; float32 keeps every product exact up to the order of its sums. Where the processor
//! lacks the kernels nothing changes and MLX's operations run them. Returns whether it packed.
bool packWindowLinears(WhisperWeights& weights,
                       kernels::LinearPrecision precision = kernels::LinearPrecision::float32);

//! One entry of the tensor table: the checkpoint's name, the expected shape (checkpoint
//! layout) and where the tensor goes.
struct WhisperTensorSlot {
    std::string name;
    std::vector<int> shape;
    mx::array* target;
};

//! The table of every tensor the model needs, named as the transformers layout names them.
std::vector<WhisperTensorSlot> whisperTensorTable(WhisperWeights& weights, const WhisperConfig& config);

} // namespace corvane
