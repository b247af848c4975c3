/*
 * Turns 16 kHz samples into the log-mel windows the encoder takes. The constructor builds the
 * filter bank and the Hann window once; after that the methods only read them. `loudest` has to
 * run first, over the whole recording, because `window` takes its result as the reference for the
 * floor. Both get their values from `logFrames`, which cuts, windows and transforms any run of
 * frames without needing the frames before it.
 */
#include "Engine/Speech/Whisper/WhisperLogMel.h"

#include "Engine/Kernels/FloatLinear.h"
#include "Engine/Speech/SlaneyMel.h"

#include <mlx/fft.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// A real FFT of 400 samples has 201 distinct bins, from 0 Hz up to half the sample rate.
constexpr int bins = WhisperLogMel::fftSize / 2 + 1;

using SlaneyMel::hzToMel;
using SlaneyMel::melToHz;

} // namespace

std::vector<float> WhisperLogMel::filterbank(int melBins)
{
    std::vector<double> fftHz(bins);
    for (int k = 0; k < bins; ++k) {
        // Bins lie 40 Hz apart: k = 1 gives 8000 / 200 = 40, and k = 200 gives 8000.
        fftHz[std::size_t(k)] = double(k) * (sampleRate / 2.0) / double(bins - 1);
    }
    const double top = hzToMel(sampleRate / 2.0);
    // Two more edges than filters: filter m rises from edge m to edge m + 1 and falls to zero at
    // edge m + 2, so neighbours overlap.
    std::vector<double> melHz(std::size_t(melBins) + 2);
    for (int i = 0; i < melBins + 2; ++i) {
        melHz[std::size_t(i)] = melToHz(top * double(i) / double(melBins + 1));
    }
    std::vector<float> weights(std::size_t(melBins) * bins, 0.0f);
    for (int m = 0; m < melBins; ++m) {
        const double lowerWidth = melHz[std::size_t(m) + 1] - melHz[std::size_t(m)];
        const double upperWidth = melHz[std::size_t(m) + 2] - melHz[std::size_t(m) + 1];
        // A triangle of this height has unit area whatever its width: one spanning 80 Hz peaks at
        // 2 / 80 = 0.025.
        const double area = 2.0 / (melHz[std::size_t(m) + 2] - melHz[std::size_t(m)]);
        for (int k = 0; k < bins; ++k) {
            const double f = fftHz[std::size_t(k)];
            const double rising = (f - melHz[std::size_t(m)]) / lowerWidth;
            const double falling = (melHz[std::size_t(m) + 2] - f) / upperWidth;
            // The lower of the two slopes is the triangle; outside its edges one of them is
            // negative, which the max turns into zero.
            const double w = std::max(0.0, std::min(rising, falling));
            weights[std::size_t(m) * bins + std::size_t(k)] = float(w * area);
        }
    }
    return weights;
}

WhisperLogMel::WhisperLogMel(int melBins) : melBins_(melBins), filters_(0.0f), hann_(0.0f)
{
    auto bank = filterbank(melBins);
    filters_ = mx::array(bank.data(), { melBins, bins }, mx::float32);
    std::vector<float> hann(fftSize);
    for (int n = 0; n < fftSize; ++n) {
        // Dividing by fftSize, not fftSize - 1, makes the window periodic: it is 0 at n = 0 and 1
        // at n = 200, and the closing zero would fall at n = 400.
        hann[std::size_t(n)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(fftSize)));
    }
    hann_ = mx::array(hann.data(), { fftSize }, mx::float32);
    mx::eval(filters_, hann_);
}

// `count` must be at least 1, or the unsigned length below wraps; `window` returns early for zero
// frames and `loudest` never asks for none.
mx::array WhisperLogMel::logFrames(const std::vector<float>& samples, std::size_t firstFrame, int count) const
{
    // Frame f covers padded positions [f·hop, f·hop + fftSize); the padding is fftSize / 2
    // reflected samples at the start, and the zeros that follow the recording at the end.
    const std::size_t length = std::size_t(count - 1) * hop + fftSize;
    std::vector<float> signal(length, 0.0f);
    // Frame 0 starts at -200 and frame 1 at -40; from frame 2 (120) on, nothing is reflected.
    const long long origin = (long long)(firstFrame * hop) - fftSize / 2;
    const long long n = (long long)samples.size();
    for (std::size_t i = 0; i < length; ++i) {
        long long index = origin + (long long)i;
        if (index < 0) {
            // Position -200 reads sample 200 and -1 reads sample 1, so sample 0 is the mirror and
            // is not repeated.
            index = -index;
        }
        signal[i] = index < n ? samples[std::size_t(index)] : 0.0f;
    }
    auto audio = mx::array(signal.data(), { int(length) }, mx::float32);
    // Each row starts 160 samples after the last and overlaps it by 240; the view shares `audio`'s
    // buffer instead of copying every frame.
    auto frames = mx::as_strided(audio, { count, fftSize }, { hop, 1 }, 0);
    auto spectrum = mx::fft::rfft(mx::multiply(frames, hann_), fftSize, 1);
    auto magnitude = mx::abs(spectrum);
    // The raw pointer below is read as dense rows, so the array must be contiguous and evaluated
    // first.
    auto power = mx::contiguous(mx::multiply(magnitude, magnitude));
    mx::eval(power);
    // the filter bank on the kernel threads, which stay ours (no BLAS threads left spinning
    // beside the encoder that follows)
    std::vector<float> mel(std::size_t(count) * std::size_t(melBins_));
    kernels::floatLinearInto(power.data<float>(), count, filters_, nullptr, mel.data());
    for (auto& value : mel) value = std::log10(std::max(value, 1e-10f));
    return mx::array(mel.data(), { count, melBins_ }, mx::float32);
}

float WhisperLogMel::loudest(const std::vector<float>& samples) const
{
    // The trained input covers the recording and the 30 s of zeros after it.
    const std::size_t total = (samples.size() + std::size_t(windowFrames) * hop) / hop;
    // The clamp at 1e-10 makes -10 the least value `logFrames` yields.
    float best = -10.0f;
    for (std::size_t first = 0; first < total; first += windowFrames) {
        const int count = int(std::min<std::size_t>(windowFrames, total - first));
        best = std::max(best, mx::max(logFrames(samples, first, count)).item<float>());
    }
    return best;
}

mx::array WhisperLogMel::window(const std::vector<float>& samples, std::size_t firstFrame, int frames,
                                float loudest) const
{
    frames = std::clamp(frames, 0, windowFrames);
    if (frames == 0) {
        return mx::zeros({ 1, windowFrames, melBins_ });
    }
    auto log = logFrames(samples, firstFrame, frames);
    // With `loudest` at 0.5 the floor is -7.5, and the result runs from -0.875 to 1.125.
    auto scaled = mx::divide(mx::add(mx::maximum(log, mx::array(loudest - 8.0f)), mx::array(4.0f)), mx::array(4.0f));
    if (frames < windowFrames) {
        // Padding comes after the scaling, so the added frames are exactly 0 and not the scaled
        // value of silence.
        scaled = mx::pad(scaled, { { 0, windowFrames - frames }, { 0, 0 } });
    }
    return mx::reshape(scaled, { 1, windowFrames, melBins_ });
}

} // namespace corvane
