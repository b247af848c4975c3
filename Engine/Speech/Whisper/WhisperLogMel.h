#pragma once

#include <mlx/array.h>

#include <cstddef>
#include <vector>

namespace corvane {

namespace mx = mlx::core;

//! Whisper's log-mel front end: 25 ms Hann frames every 10 ms (n_fft 400, hop 160) of
//! 16 kHz audio, power spectrum through a Slaney-normalised mel filterbank, log10 clamped
//! at 1e-10, floored 8 below the recording's loudest value and scaled to (x + 4) / 4.
//!
//! The recording is treated as the model was trained: followed by 30 s of zeros and
//! reflected at its start, so every frame can be computed on its own. Windows are computed
//! one at a time, which keeps memory bounded for any length of audio.
class WhisperLogMel {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int fftSize = 400;
    static constexpr int hop = 160;
    static constexpr int windowFrames = 3000; //!< 30 s

    explicit WhisperLogMel(int melBins);

    int melBins() const { return melBins_; }

    //! The filterbank, melBins × (fftSize / 2 + 1), row-major, as librosa's Slaney mel.
    static std::vector<float> filterbank(int melBins);

    //! Frames holding the recording itself: samples / hop.
    static std::size_t contentFrames(std::size_t samples) { return samples / hop; }

    //! The largest log10 mel value over the whole padded recording (computed in chunks).
    float loudest(const std::vector<float>& samples) const;

    //! The model input for the window starting at `firstFrame`: (1, 3000, melBins). The first
    //! `frames` frames come from the recording; the rest are zero, as in training.
    mx::array window(const std::vector<float>& samples, std::size_t firstFrame, int frames, float loudest) const;

private:
    //! log10 of the clamped mel power of `count` frames from `firstFrame`: (count, melBins).
    mx::array logFrames(const std::vector<float>& samples, std::size_t firstFrame, int count) const;

    int melBins_;
    mx::array filters_; //!< (melBins, fftSize / 2 + 1)
    mx::array hann_;    //!< periodic Hann window of fftSize
};

} // namespace corvane
