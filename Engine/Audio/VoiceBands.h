#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <vector>

struct kiss_fft_state;

namespace corvane {

//! The moving bars of the dictation pill: 98 heights in [0, 1] from the spectrum of the
//! last 512 samples, 125 Hz to about 883 Hz, scaled by the window's loudness. One per
//! opened device, used from its capture thread only; not synchronised.
class VoiceBands {
public:
    static constexpr std::size_t bandCount = 98;

    VoiceBands();
    ~VoiceBands();
    VoiceBands(const VoiceBands&) = delete;
    VoiceBands& operator=(const VoiceBands&) = delete;

    //! Takes the next block; returns bands once 256 samples arrived since the last
    //! analysis (the remainder carries over), else nothing.
    std::optional<std::vector<float>> feed(const float* samples, std::size_t count);

private:
    static constexpr std::size_t windowSize = 512;
    static constexpr std::size_t transformSize = 2048;
    static constexpr std::size_t hop = 256;
    static constexpr std::size_t firstBin = 16;

    std::vector<float> analyse();

    std::vector<float> window_;
    std::size_t sinceLast_ = 0;
    std::vector<float> hann_;
    kiss_fft_state* fft_ = nullptr;
    std::vector<std::complex<float>> input_; //!< prepared once: the transform's buffers
    std::vector<std::complex<float>> output_;
};

} // namespace corvane
