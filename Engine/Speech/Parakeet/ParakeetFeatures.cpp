/*
 * Turns 16 kHz samples into normalised log-mel features. The constructor prepares what depends
 * only on the config, the mel filters and the window, and compute() applies them to each
 * recording: pre-emphasis, framing, power spectrum, mel bands, logarithm, normalisation. Mean and
 * deviation are taken over all frames of one call, so the same sound gets different values when it
 * is passed with other audio around it.
 */
#include "Engine/Speech/Parakeet/ParakeetFeatures.h"

#include "Engine/Kernels/PackedLinear.h"
#include "Engine/Speech/SlaneyMel.h"

#include <mlx/fft.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

constexpr float logGuard = 5.960464477539063e-08f; // 2^-24
constexpr float deviationEpsilon = 1e-5f;

using SlaneyMel::hzToMel;
using SlaneyMel::melToHz;

} // namespace

std::vector<float> ParakeetFeatures::filterbank(const ParakeetConfig& c)
{
    const int bins = c.fftSize / 2 + 1;
    const int mels = c.melBins;
    std::vector<double> fftHz(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        fftHz[std::size_t(k)] = double(k) * (c.sampleRate / 2.0) / double(bins - 1);
    }
    const double top = hzToMel(c.sampleRate / 2.0);
    // Two more points than bands, because filter m rises from point m to m + 1 and falls to m + 2.
    // Neighbouring triangles therefore overlap by half.
    std::vector<double> melHz(std::size_t(mels) + 2);
    for (int i = 0; i < mels + 2; ++i) {
        melHz[std::size_t(i)] = melToHz(top * double(i) / double(mels + 1));
    }
    std::vector<float> weights(std::size_t(bins) * std::size_t(mels), 0.0f);
    for (int m = 0; m < mels; ++m) {
        const auto i = std::size_t(m);
        // Evens out the area of the triangles: a filter 100 Hz wide is scaled by 0.02, one 400 Hz
        // wide by 0.005.
        const double area = 2.0 / (melHz[i + 2] - melHz[i]);
        for (int k = 0; k < bins; ++k) {
            const double f = fftHz[std::size_t(k)];
            const double rising = (f - melHz[i]) / (melHz[i + 1] - melHz[i]);
            const double falling = (melHz[i + 2] - f) / (melHz[i + 2] - melHz[i + 1]);
            weights[std::size_t(k) * std::size_t(mels) + i] = float(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return weights;
}

ParakeetFeatures::ParakeetFeatures(const ParakeetConfig& config) : config_(config), filters_(0.0f), window_(0.0f)
{
    const int bins = config.fftSize / 2 + 1;
    auto bank = filterbank(config);
    // Kept as (mels, bins), packed for our product when the processor has the kernel.
    filters_ = kernels::packLinearWeight(
        mx::contiguous(mx::transpose(mx::array(bank.data(), { bins, config.melBins }, mx::float32))),
        kernels::LinearPrecision::float32);
    std::vector<float> window(std::size_t(config.fftSize), 0.0f);
    // Centres the window in the FFT frame: 400 of 512 samples leave 56 zeros on either side.
    // Dividing by the length minus 1 below makes both end points zero.
    const int offset = (config.fftSize - config.windowLength) / 2;
    for (int n = 0; n < config.windowLength; ++n) {
        const double phase = 2.0 * M_PI * double(n) / double(config.windowLength - 1);
        window[std::size_t(offset + n)] = float(0.5 - 0.5 * std::cos(phase));
    }
    window_ = mx::array(window.data(), { config.fftSize }, mx::float32);
    mx::eval(filters_, window_);
}

mx::array ParakeetFeatures::compute(const float* first, std::size_t count) const
{
    const int valid = frames(count);
    // The variance divides by valid − 1, so a single frame has no deviation to normalise with. Too
    // short a recording yields an array of zero frames.
    if (valid < 2) {
        return mx::zeros({ 1, 0, config_.melBins });
    }
    // The filtered signal inside n_fft / 2 zeros on each side; only the valid frames are
    // taken, so the zeros past the end reach at most the last one.
    const int half = config_.fftSize / 2;
    // Exactly the length the last frame needs: 100 frames take 99 × 160 + 512 = 16,352 samples.
    // The half frame of zeros in front centres frame t on sample t × hop.
    const std::size_t padded = std::size_t(valid - 1) * std::size_t(config_.hop) + std::size_t(config_.fftSize);
    std::vector<float> signal(padded, 0.0f);
    const std::size_t used = std::min(count, padded - std::size_t(half));
    const float a = config_.preemphasis;
    for (std::size_t i = 0; i < used; ++i) {
        float x = first[i];
        // Taken from the raw input, not from the filtered signal, and cleaned separately: one NaN
        // would otherwise spoil the sample after it too.
        float previous = i > 0 ? first[i - 1] : 0.0f;
        if (!std::isfinite(x)) x = 0.0f; // a broken capture counts as silence
        if (!std::isfinite(previous)) previous = 0.0f;
        signal[std::size_t(half) + i] = i == 0 ? x : x - a * previous;
    }
    auto audio = mx::array(signal.data(), { int(padded) }, mx::float32);
    // A view with overlapping rows that start one hop apart. It relies on the padded length above,
    // which ends where the last row ends.
    auto framed = mx::as_strided(audio, { valid, config_.fftSize }, { config_.hop, 1 }, 0);
    auto spectrum = mx::fft::rfft(mx::multiply(framed, window_), config_.fftSize, 1);
    auto magnitude = mx::abs(spectrum);
    auto mel = kernels::linearProduct(mx::multiply(magnitude, magnitude), filters_);
    // Keeps the logarithm finite in digital silence, where a band of 0 becomes about −16.6.
    auto logMel = mx::log(mx::add(mel, mx::array(logGuard)));
    // Averages over time, separately for each mel band.
    auto mean = mx::mean(logMel, 0, true);
    auto centred = mx::subtract(logMel, mean);
    auto variance = mx::divide(mx::sum(mx::multiply(centred, centred), 0, true), mx::array(float(valid - 1)));
    // A band that stays constant has a deviation of 0; the small term keeps the quotient finite.
    auto normalised = mx::divide(centred, mx::add(mx::sqrt(variance), mx::array(deviationEpsilon)));
    auto result = mx::reshape(normalised, { 1, valid, config_.melBins });
    mx::eval(result);
    return result;
}

} // namespace corvane
