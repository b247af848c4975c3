/*
 * Downmixes interleaved float frames to mono and feeds them through a one-channel soxr stream at
 * the engine's rate. Blocks go through convert() in order and flush() ends the stream; both end in
 * run(), the one place that calls soxr_process. The soxr handle is owned here and moves with the
 * object, and failures surface as AudioError unreadable.
 */
#include "Engine/Audio/AudioResampler.h"

#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioFormat.h"

#include <soxr.h>

#include <cmath>
#include <utility>

namespace corvane {

namespace {

[[noreturn]] void unreadable()
{
    throw AudioError(AudioError::Code::unreadable);
}

} // namespace

AudioResampler::AudioResampler(double sourceRate, unsigned channels) : rate_(sourceRate), channels_(channels)
{
    // The negated comparison refuses NaN as well as zero and negative rates; infinity needs the
    // second test.
    if (!(sourceRate > 0) || !std::isfinite(sourceRate) || channels == 0) {
        unreadable();
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(sourceRate, AudioFormat::sampleRate, 1, &error, &io, &quality, nullptr);
    if (error || !soxr_) {
        unreadable();
    }
}

AudioResampler::~AudioResampler()
{
    if (soxr_) {
        soxr_delete(soxr_);
    }
}

// Emptying the other handle keeps its destructor from deleting the converter that now lives here;
// a moved-from object throws from run().
AudioResampler::AudioResampler(AudioResampler&& other) noexcept
    : rate_(other.rate_), channels_(other.channels_), soxr_(std::exchange(other.soxr_, nullptr)),
      mono_(std::move(other.mono_))
{
}

AudioResampler& AudioResampler::operator=(AudioResampler&& other) noexcept
{
    // Self-assignment would otherwise delete the converter about to be kept.
    if (this != &other) {
        if (soxr_) {
            soxr_delete(soxr_);
        }
        rate_ = other.rate_;
        channels_ = other.channels_;
        soxr_ = std::exchange(other.soxr_, nullptr);
        mono_ = std::move(other.mono_);
    }
    return *this;
}

std::vector<float> AudioResampler::convert(const float* interleaved, std::size_t frames)
{
    if (frames > 0 && !interleaved) {
        unreadable();
    }
    if (channels_ == 1) {
        return run(interleaved, frames);
    }
    mono_.resize(frames);
    // Channels are averaged, not summed, so full-scale input stays within full scale: stereo 0.5
    // and 0.3 gives 0.4.
    const float scale = 1.0F / static_cast<float>(channels_);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (unsigned c = 0; c < channels_; ++c) {
            sum += interleaved[i * channels_ + c];
        }
        mono_[i] = sum * scale;
    }
    return run(mono_.data(), frames);
}

std::vector<float> AudioResampler::flush()
{
    std::vector<float> tail;
    // The tail may come in more than one piece; a handful of rounds drains it.
    for (int round = 0; round < 8; ++round) {
        auto piece = run(nullptr, 0);
        if (piece.empty()) {
            break;
        }
        tail.insert(tail.end(), piece.begin(), piece.end());
    }
    return tail;
}

std::vector<float> AudioResampler::run(const float* mono, std::size_t frames)
{
    if (!soxr_) {
        unreadable();
    }
    // Room for the expected output plus the converter's held-back history.
    const auto capacity = static_cast<std::size_t>(static_cast<double>(frames) * AudioFormat::sampleRate / rate_) + 1024;
    // 480 frames at 48 kHz give 160 + 1024 = 1184 slots; the resize() below cuts the vector to
    // what was produced.
    std::vector<float> out(capacity);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // A null input asks the converter for its tail (end of input).
    const soxr_error_t error = soxr_process(soxr_, mono, frames, &consumed, out.data(), capacity, &produced);
    if (error) {
        unreadable();
    }
    out.resize(produced);
    return out;
}

} // namespace corvane
