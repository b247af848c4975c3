#pragma once

#include "Engine/Speech/Parakeet/ParakeetConfig.h"
#include "Engine/Speech/Parakeet/ParakeetWeights.h"

#include <functional>
#include <vector>

namespace corvane {

//! A token the decoder emitted: its id, the encoder frame it was emitted at and the
//! number of frames its duration head gave it.
struct ParakeetEmission {
    int id = 0;
    int frame = 0;
    int duration = 0;

    friend bool operator==(const ParakeetEmission&, const ParakeetEmission&) = default;
};

//! TDT greedy decoding over projected encoder frames: the prediction network (embedding,
//! LSTM, projection) and the joint network (ReLU of the sum, one head for tokens and
//! durations). Each call starts from a fresh prediction state, fed the blank first.
//!
//! At each step the likeliest token and the likeliest duration are taken; a blank moves
//! on by its duration (at least one frame), any other token is emitted and fed to the
//! prediction network, and moves on by its duration, which may be zero. After
//! `maxSymbolsPerStep` tokens at one frame the decoder moves on by one frame. Runs on the
//! host, on the packed kernels over the kernel threads (BLAS for weights they do not
//! cover); the joint rows of several frames are computed together while the prediction
//! output stays the same (blanks), which gives the same result as one row at a time.
class ParakeetDecoder {
public:
    ParakeetDecoder(const ParakeetWeights& weights, const ParakeetConfig& config);

    //! Decodes `frames` rows of `encoded` (frames × decoderWidth, row-major). `shouldStop`
    //! is polled between steps; when it returns true the decoding throws Cancelled.
    std::vector<ParakeetEmission> decode(const float* encoded, int frames,
                                         const std::function<bool()>& shouldStop = {}) const;

private:
    struct State;
    //! Feeds `token` to the prediction network: updates `state` and its output.
    void predict(int token, State& state) const;
    //! y [count, rows] = x [count, k] · weightᵀ, for a weight packed or plain.
    static void product(const mx::array& weight, const float* x, int count, float* y);
    //! The outputs a product with `weight` writes (a packed one's panels × 32).
    static int rows(const mx::array& weight);

    const ParakeetConfig& config_;
    const float* embedding_;
    std::vector<mx::array> gates_; //!< per layer: input and hidden weights side by side
    std::vector<const float*> biases_;
    mx::array projection_;
    const float* projectionBias_;
    mx::array head_; //!< zero rows pad it to whole panels; only the first outputs count
    const float* headBias_;
};

} // namespace corvane
