/*
 * Turns 16 kHz samples into one speech probability per window. A whole buffer is cut into long
 * chunks, each chunk into batches; a batch is encoded at once by matrix products, and its windows
 * then pass through the LSTM one after another in time order. The caller's state carries hidden,
 * cell and context values from window to window, so cutting a stream into several runs gives a
 * continuous result as long as they are made in order with the same state. The weights are only
 * read, and work buffers belong to each run, which lets threads share one network.
 */
#include "Engine/Speech/Silero/SileroNetwork.h"

#include "Engine/Speech/Silero/SileroGemm.h"

#include "Base/Error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane {

namespace {

constexpr std::size_t batchWindows = 32;     //!< windows encoded together
constexpr std::size_t frames = 4;            //!< STFT frames per window
constexpr std::size_t paddedSize = 640;      //!< context + window + reflection
constexpr std::size_t hidden = SileroWeights::hidden;
constexpr std::size_t bins = SileroWeights::bins;

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

//! tanh through one exponential (the library's tanh is several times slower); the absolute
//! error stays near 1e-7, far below what the probabilities need.
float fastTanh(float x)
{
    // Past 15 the formula already rounds to exactly 1 in a float (2 / e^30 is about 2e-13), so the
    // cut-offs change no result and skip the exponential.
    if (x > 15.0f) return 1.0f;
    if (x < -15.0f) return -1.0f;
    return 1.0f - 2.0f / (std::exp(2.0f * x) + 1.0f);
}

//! The columns of a 3-tap convolution with padding 1, per window: `in` is
//! [channels][windows × inFrames]; the result is [channels × 3][windows × outFrames].
void im2col(const float* in, std::size_t channels, std::size_t windows, std::size_t inFrames, std::size_t stride,
            std::vector<float>& out)
{
    // With padding 1 this equals (inFrames - 1) / stride + 1, the count `encode` uses to size its
    // output; the two must agree. Four frames at stride 2 give two, and two give one.
    const std::size_t outFrames = (inFrames + 2 - 3) / stride + 1;
    const std::size_t inColumns = windows * inFrames;
    const std::size_t outColumns = windows * outFrames;
    out.assign(channels * 3 * outColumns, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* source = in + c * inColumns;
        for (std::size_t tap = 0; tap < 3; ++tap) {
            float* row = out.data() + (c * 3 + tap) * outColumns;
            for (std::size_t w = 0; w < windows; ++w) {
                for (std::size_t j = 0; j < outFrames; ++j) {
                    // Signed, because the first tap of the first frame falls at -1. Positions
                    // outside the window's own frames keep the zero set above, so padding never
                    // picks up a neighbouring window's frames.
                    const auto position = std::ptrdiff_t(j * stride + tap) - 1;
                    if (position >= 0 && position < std::ptrdiff_t(inFrames)) {
                        row[w * outFrames + j] = source[w * inFrames + std::size_t(position)];
                    }
                }
            }
        }
    }
}

void relu(std::vector<float>& values)
{
    for (auto& v : values) {
        v = std::max(v, 0.0f);
    }
}

} // namespace

// Buffers one `run` reuses for its batches. Their column count follows the current batch, so a
// shorter last batch is laid out more tightly than the earlier ones.
struct SileroNetwork::Scratch {
    std::vector<float> frames;  //!< [256][windows × 4]
    std::vector<float> spectrum; //!< [258][windows × 4]
    std::vector<float> columns;
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> gates;    //!< [4 × hidden][windows]
    std::vector<float> zeros;
};

SileroNetwork::SileroNetwork(SileroWeights weights) : weights_(std::move(weights))
{
    // Transposed so that `step` can add one contiguous row per hidden value instead of taking a
    // dot product per gate row.
    lstmRecurrentT_.resize(4 * hidden * hidden);
    for (std::size_t row = 0; row < 4 * hidden; ++row) {
        for (std::size_t k = 0; k < hidden; ++k) {
            lstmRecurrentT_[k * 4 * hidden + row] = weights_.lstmRecurrent[row * hidden + k];
        }
    }
}

SileroNetwork SileroNetwork::load(const std::filesystem::path& file)
{
    return SileroNetwork(SileroWeights::load(file));
}

void SileroNetwork::encode(const float* samples, std::size_t windows, const SileroState& state, Scratch& s) const
{
    // Frames: [256][windows × 4], each window read with its 64 samples of context.
    const std::size_t columns = windows * frames;
    s.frames.resize(SileroWeights::fftSize * columns);
    float padded[paddedSize];
    for (std::size_t w = 0; w < windows; ++w) {
        const float* window = samples + w * windowSize;
        // Only the first window of a batch needs the carried context; for the others the preceding
        // samples lie right before them in the buffer.
        const float* context = w == 0 ? state.context.data() : window - contextSize;
        std::memcpy(padded, context, contextSize * sizeof(float));
        std::memcpy(padded + contextSize, window, windowSize * sizeof(float));
        const std::size_t length = contextSize + windowSize;
        for (std::size_t j = 0; j < paddedSize - length; ++j) {
            // The 576 samples read so far grow to 640: index 576 takes 574, 577 takes 573, down to
            // 511. The last frame starts at 384 and so ends exactly at 640.
            padded[length + j] = padded[length - 2 - j]; // reflection, the edge sample not repeated
        }
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t k = 0; k < SileroWeights::fftSize; ++k) {
                // Each frame becomes a column, so one product with the basis transforms all frames
                // of the batch.
                s.frames[k * columns + w * frames + f] = padded[f * SileroWeights::hop + k];
            }
        }
    }

    // Spectrum magnitude: [129][windows × 4].
    s.zeros.assign(2 * bins, 0.0f);
    s.spectrum.resize(2 * bins * columns);
    silero::gemm(weights_.stftBasis.data(), s.frames.data(), s.zeros.data(), s.spectrum.data(), 2 * bins,
                 SileroWeights::fftSize, columns);
    s.a.resize(bins * columns);
    for (std::size_t i = 0; i < bins * columns; ++i) {
        // The first 129 rows of the product are the real parts and the next 129 the imaginary
        // parts of the same bins.
        const float re = s.spectrum[i];
        const float im = s.spectrum[bins * columns + i];
        s.a[i] = std::sqrt(re * re + im * im);
    }

    // Encoder: four convolutions with ReLU; frames per window 4 → 4 → 2 → 1 → 1.
    std::size_t inFrames = frames;
    // Each layer reads one buffer and writes the other; after the swap `input` is always the
    // newest result, also when the loop ends.
    auto* input = &s.a;
    auto* output = &s.b;
    for (const auto& conv : weights_.encoder) {
        const std::size_t outFrames = (inFrames - 1) / conv.stride + 1;
        im2col(input->data(), conv.in, windows, inFrames, conv.stride, s.columns);
        output->resize(conv.out * windows * outFrames);
        silero::gemm(conv.weight.data(), s.columns.data(), conv.bias.data(), output->data(), conv.out, conv.in * 3,
                     windows * outFrames);
        relu(*output);
        std::swap(input, output);
        inFrames = outFrames;
    }

    // The LSTM's input part for every window at once: [4 × hidden][windows].
    s.gates.resize(4 * hidden * windows);
    // The bias goes in here, so `step` must not add it again. One frame per window is left by now,
    // which makes the columns windows.
    silero::gemm(weights_.lstmInput.data(), input->data(), weights_.lstmBias.data(), s.gates.data(), 4 * hidden,
                 hidden, windows);
}

float SileroNetwork::step(const float* gates, SileroState& state) const
{
    float sum[4 * hidden];
    std::memcpy(sum, gates, sizeof(sum));
    // Reads the whole previous hidden state, so it must come before the loop below overwrites it.
    silero::matvecAccumulate(lstmRecurrentT_.data(), state.hidden.data(), sum, 4 * hidden, hidden);
    float logit = weights_.headBias;
    for (std::size_t j = 0; j < hidden; ++j) {
        // The rows hold the input gate, forget gate, candidate and output gate in that order.
        const float input = sigmoid(sum[j]);
        const float forget = sigmoid(sum[hidden + j]);
        const float candidate = fastTanh(sum[2 * hidden + j]);
        const float out = sigmoid(sum[3 * hidden + j]);
        state.cell[j] = forget * state.cell[j] + input * candidate;
        // Uses the cell value just updated; swapping these two lines would output the previous
        // step's memory.
        state.hidden[j] = out * fastTanh(state.cell[j]);
        logit += weights_.headWeight[j] * std::max(state.hidden[j], 0.0f);
    }
    return sigmoid(logit);
}

void SileroNetwork::run(const float* samples, std::size_t windows, SileroState& state, float* probabilities) const
{
    Scratch scratch;
    float gates[4 * hidden];
    for (std::size_t done = 0; done < windows; done += batchWindows) {
        // 70 windows run as batches of 32, 32 and 6.
        const std::size_t count = std::min(batchWindows, windows - done);
        const float* batch = samples + done * windowSize;
        encode(batch, count, state, scratch);
        for (std::size_t w = 0; w < count; ++w) {
            for (std::size_t row = 0; row < 4 * hidden; ++row) {
                // The gates lie in `count` columns, not 32, so the stride must follow the batch
                // size.
                gates[row] = scratch.gates[row * count + w];
            }
            probabilities[done + w] = step(gates, state);
        }
        // Saved only after the batch is encoded, since its first window still needed the old
        // context.
        std::memcpy(state.context.data(), batch + count * windowSize - contextSize, contextSize * sizeof(float));
    }
}

std::vector<float> SileroNetwork::probabilities(const std::vector<float>& samples, const std::atomic<bool>* cancel) const
{
    // 1024 windows are 524,288 samples, about 33 s, and a multiple of 32, so the chunks do not cut
    // batches short.
    constexpr std::size_t windowsBetweenChecks = 1024;
    const std::size_t full = samples.size() / windowSize;
    const std::size_t windows = (samples.size() + windowSize - 1) / windowSize;
    std::vector<float> out(windows);
    SileroState state;
    for (std::size_t done = 0; done < full; done += windowsBetweenChecks) {
        if (cancel && cancel->load()) {
            throw Cancelled();
        }
        const std::size_t count = std::min(windowsBetweenChecks, full - done);
        run(samples.data() + done * windowSize, count, state, out.data() + done);
    }
    // 1000 samples make one full window and this one, with 488 samples and 24 zeros. An exact
    // multiple of 512 skips it, and an empty buffer returns an empty result.
    if (windows > full) {
        std::vector<float> last(windowSize, 0.0f);
        std::copy(samples.begin() + std::ptrdiff_t(full * windowSize), samples.end(), last.begin());
        run(last.data(), 1, state, out.data() + full);
    }
    return out;
}

} // namespace corvane
