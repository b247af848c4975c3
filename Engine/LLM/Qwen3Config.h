#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! How a linear layer's weights are packed: affine quantization in groups along the input.
struct Quantization {
    int groupSize = 64; //!< weights per scale and bias
    int bits = 4;       //!< bits per weight, packed into uint32 words
};

//! The hyperparameters of a Qwen3 decoder, read from config.json. The same decoder without
//! the per-head query and key norms is the Llama architecture, which this also describes.
struct Qwen3Config {
    std::string modelType;          //!< "qwen3" or "llama"
    int hiddenSize = 0;             //!< width of the residual stream
    int intermediateSize = 0;       //!< width of the MLP's hidden layer
    int layers = 0;                 //!< decoder blocks
    int heads = 0;                  //!< query heads
    int kvHeads = 0;                //!< key and value heads; queries share them in groups
    int headDim = 0;                //!< width of one head (hidden / heads unless given)
    int vocabSize = 0;
    float rmsNormEps = 1e-6f;
    float ropeTheta = 10000.0f;     //!< base of the rotary position frequencies
    bool tieWordEmbeddings = false; //!< the output projection is the embedding matrix
    bool qkNorm = false;            //!< RMSNorm on each query and key head (Qwen3)
    bool attentionBias = false;     //!< q, k, v and o projections carry a bias
    bool mlpBias = false;           //!< gate, up and down projections carry a bias
    std::vector<int> eosTokenIDs;   //!< generation stops at any of these
    //! Present for quantized checkpoints; `overrides` names layers packed otherwise
    //! (nothing: kept in floats).
    std::optional<Quantization> quantization;
    std::map<std::string, std::optional<Quantization>> quantizationOverrides;

    //! The packing of the layer with prefix `name` ("model.layers.0.mlp.up_proj").
    std::optional<Quantization> quantizationFor(const std::string& name) const;

    //! Parses `folder`/config.json. Throws ModelLoadError.
    static Qwen3Config fromFolder(const std::filesystem::path& folder);
    //! Parses the text of a config.json. Throws ModelLoadError.
    static Qwen3Config fromJsonText(const std::string& text);
};

} // namespace corvane
