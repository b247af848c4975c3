#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

//! One float tensor of the model: its shape and its values in row-major order.
struct SileroTensor {
    std::vector<std::size_t> shape;
    std::vector<float> values;
};

//! One 1-D convolution of the encoder: `out` × `in` × 3 taps, padding 1.
struct SileroConv {
    std::size_t in = 0;      //!< input channels
    std::size_t out = 0;     //!< output channels
    std::size_t stride = 1;  //!< 1 or 2
    std::vector<float> weight; //!< [out][in][3]
    std::vector<float> bias;   //!< [out]
};

//! The weights of the 16 kHz branch of the voice-activity network, as its publishers ship it
//! in one ONNX file (which also holds an 8 kHz branch, left out). Read with Debian's ONNX
//! library; nothing of the file is executed.
struct SileroWeights {
    static constexpr std::size_t fftSize = 256;   //!< samples per STFT frame
    static constexpr std::size_t hop = 128;       //!< samples between STFT frames
    static constexpr std::size_t bins = 129;      //!< frequency bins (fftSize / 2 + 1)
    static constexpr std::size_t hidden = 128;    //!< LSTM width

    std::vector<float> stftBasis; //!< [2 × bins][fftSize]: real rows, then imaginary rows
    SileroConv encoder[4];
    std::vector<float> lstmInput;     //!< [4 × hidden][hidden], gates in the order i, f, g, o
    std::vector<float> lstmRecurrent; //!< [4 × hidden][hidden]
    std::vector<float> lstmBias;      //!< [4 × hidden]: the input and recurrent biases summed
    std::vector<float> headWeight;    //!< [hidden]
    float headBias = 0.0f;

    //! Reads `file`. Throws SileroLoadError when it cannot be read, is not an ONNX model, or
    //! lacks any tensor of the table in `tensorNames()` with its expected shape.
    static SileroWeights load(const std::filesystem::path& file);

    //! The tensors the network needs with their shapes, by the name suffix they carry in the
    //! file (the file prefixes each with the branch it belongs to).
    static const std::vector<std::pair<std::string, std::vector<std::size_t>>>& tensorNames();
};

} // namespace corvane
