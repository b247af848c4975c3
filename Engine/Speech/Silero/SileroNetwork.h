#pragma once

#include "Engine/Speech/Silero/SileroWeights.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace corvane {

//! What the network carries from one window to the next: the LSTM's hidden and cell state
//! and the last 64 samples seen, which the next window reads as its left context. All zeros
//! at the start of a stream.
struct SileroState {
    std::array<float, SileroWeights::hidden> hidden {};
    std::array<float, SileroWeights::hidden> cell {};
    std::array<float, 64> context {};

    friend bool operator==(const SileroState&, const SileroState&) = default;
};

//! The 16 kHz voice-activity network: for each window of 512 samples (32 ms) the probability
//! that it holds speech. Per window: the 64 samples before it and the window, reflected by 64
//! at the end, go through a short-time Fourier transform done as a convolution with the
//! file's fixed basis (256-sample frames, hop 128, four frames), the magnitude of each bin,
//! four 3-tap convolutions with ReLU (strides 1, 2, 2, 1), one LSTM cell step and the output
//! head (ReLU, 1×1 convolution, sigmoid).
//!
//! Plain vectorised C++: everything before the LSTM depends only on the samples, so it runs
//! for up to 32 windows at once as small matrix products; only the LSTM step runs window by
//! window. Immutable once built: any number of threads may run it at once, each with its
//! own state.
class SileroNetwork {
public:
    static constexpr std::size_t windowSize = 512;
    static constexpr std::size_t contextSize = 64;

    explicit SileroNetwork(SileroWeights weights);

    //! Reads the model file (see SileroWeights::load).
    static SileroNetwork load(const std::filesystem::path& file);

    //! The probabilities of the `windows` consecutive windows that start at `samples`,
    //! continuing from `state`, which is left as it stands after the last one.
    //! `samples` holds `windows` × 512 finite samples.
    void run(const float* samples, std::size_t windows, SileroState& state, float* probabilities) const;

    //! The same over a whole buffer: every full window, then the partial window at the end
    //! padded with zeros. From the initial state. With `cancel`, checked about every 30 s of
    //! audio, a set flag stops the work with the cancellation error.
    std::vector<float> probabilities(const std::vector<float>& samples, const std::atomic<bool>* cancel = nullptr) const;

private:
    struct Scratch;

    void encode(const float* samples, std::size_t windows, const SileroState& state, Scratch& scratch) const;
    float step(const float* gates, SileroState& state) const;

    SileroWeights weights_;
    std::vector<float> lstmRecurrentT_; //!< the recurrent weights transposed: [hidden][4 × hidden]
};

} // namespace corvane
