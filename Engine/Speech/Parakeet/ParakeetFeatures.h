#pragma once

#include "Engine/Speech/Parakeet/ParakeetConfig.h"

#include <mlx/array.h>

#include <cstddef>
#include <vector>

namespace corvane {

namespace mx = mlx::core;

//! The front end: pre-emphasis, a centred STFT (symmetric Hann window of win_length inside
//! n_fft, zero padding), power through a Slaney mel filterbank, natural log guarded by
//! 2^-24, and per-feature normalisation (mean and unbiased deviation over the frames of
//! the recording, plus 1e-5). The frame that the centring adds past the last whole hop is
//! not part of the recording and is dropped, as the model's input mask drops it.
class ParakeetFeatures {
public:
    explicit ParakeetFeatures(const ParakeetConfig& config);

    //! Frames of `samples` samples: samples ÷ hop.
    int frames(std::size_t samples) const { return int(samples / std::size_t(config_.hop)); }

    //! The normalised features of `count` samples from `first`: (1, frames, mels). Needs at
    //! least two frames (a deviation needs two); fewer give an empty (1, 0, mels) array.
    mx::array compute(const float* first, std::size_t count) const;

    //! The mel filterbank, (n_fft / 2 + 1) × mels, row-major.
    static std::vector<float> filterbank(const ParakeetConfig& config);

private:
    ParakeetConfig config_;
    mx::array filters_; //!< the mel filters, (mels, n_fft / 2 + 1), packed for linearProduct
    mx::array window_;  //!< (n_fft): the Hann window centred in zeros
};

} // namespace corvane
