/*
 * Turns a stream of audio blocks into bar heights. feed() slides each block into a 512-sample
 * window and, once a hop has filled, calls analyse(), which scales the window's spectrum by its
 * loudness. Window, hop counter and transform buffers persist between calls, so blocks must arrive
 * in order.
 */
#include "Engine/Audio/VoiceBands.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane {

VoiceBands::VoiceBands()
    : window_(windowSize, 0.0F), hann_(windowSize), input_(transformSize), output_(transformSize)
{
    // The full (not half) Hann window, not normalised: 0.5 × (1 − cos(2πn / N)).
    for (std::size_t n = 0; n < windowSize; ++n) {
        hann_[n] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / windowSize)));
    }
    fft_ = kiss_fft_alloc(static_cast<int>(transformSize), 0, nullptr, nullptr);
}

VoiceBands::~VoiceBands()
{
    kiss_fft_free(fft_);
}

std::optional<std::vector<float>> VoiceBands::feed(const float* samples, std::size_t count)
{
    // Of a block longer than the window, the newest 512 samples are enough: they replace it whole.
    const std::size_t take = std::min(count, windowSize);
    if (take > 0) {
        std::move(window_.begin() + static_cast<std::ptrdiff_t>(take), window_.end(), window_.begin());
        std::copy(samples + (count - take), samples + count, window_.end() - static_cast<std::ptrdiff_t>(take));
    }
    sinceLast_ += count;
    if (sinceLast_ < hop) {
        return std::nullopt;
    }
    // One analysis per call, however many hops arrived: 600 samples give one result and leave 600
    // % 256 = 88 counted towards the next.
    sinceLast_ %= hop;
    return analyse();
}

std::vector<float> VoiceBands::analyse()
{
    std::vector<float> bands(bandCount, 0.0F);
    double sum = 0;
    for (float s : window_) {
        sum += static_cast<double>(s) * s;
    }
    const double rms = std::sqrt(sum / windowSize);
    // Maps −50 dB to 0 and −20 dB to 1: an rms of 0.01 is −40 dB and gives 1/3. The 1e-9 floor
    // keeps log10 away from zero on silence.
    double loudness = (20.0 * std::log10(std::max(rms, 1e-9)) + 50.0) / 30.0;
    if (loudness >= 1) {
        loudness = 1;
    }
    // Negated so that a NaN loudness also gives flat bars; a failed kiss_fft_alloc ends here too.
    if (!(loudness > 0) || !fft_) {
        return bands;
    }
    // Windowed samples, then zeros to 2048 points; the imaginary input is zero.
    std::fill(input_.begin(), input_.end(), std::complex<float>(0, 0));
    for (std::size_t n = 0; n < windowSize; ++n) {
        input_[n] = { window_[n] * hann_[n], 0 };
    }
    // std::complex<float> has the layout of kiss_fft_cpx (real, then imaginary).
    kiss_fft(fft_, reinterpret_cast<const kiss_fft_cpx*>(input_.data()), reinterpret_cast<kiss_fft_cpx*>(output_.data()));
    const auto* out = output_.data();
    std::vector<double> decibels(bandCount);
    for (std::size_t b = 0; b < bandCount; ++b) {
        const auto bin = out[firstBin + b];
        const double power = static_cast<double>(std::norm(bin));
        decibels[b] = 10.0 * std::log10(std::max(power, 1e-20));
    }
    const double peak = *std::max_element(decibels.begin(), decibels.end());
    for (std::size_t b = 0; b < bandCount; ++b) {
        // The strongest bin gets the full loudness, one 15 dB below it half of that, and one 30 dB
        // or more below it 0.
        bands[b] = static_cast<float>(loudness * std::max(0.0, 1.0 - (peak - decibels[b]) / 30.0));
    }
    return bands;
}

} // namespace corvane
