#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

namespace corvane {

//! Converts interleaved 32-bit float frames of any rate and channel count into the
//! engine's 16 kHz mono, mixing the channels down. The converter keeps history between
//! calls, so one resampler serves one source, one thread at a time, and is built anew
//! for every device opening. A flushed resampler is not fed again.
class AudioResampler {
public:
    //! Throws `AudioError` `unreadable` when the rate or channel count is unusable or
    //! the converter cannot be built.
    AudioResampler(double sourceRate, unsigned channels);
    ~AudioResampler();
    AudioResampler(AudioResampler&&) noexcept;
    AudioResampler& operator=(AudioResampler&&) noexcept;

    //! Converts one block; returns what the converter produced so far (possibly fewer
    //! frames than the rate ratio suggests, or none). Throws `unreadable` on failure.
    std::vector<float> convert(const float* interleaved, std::size_t frames);
    //! Returns the frames the converter still holds (at most 1024 past the input).
    std::vector<float> flush();

    double sourceRate() const { return rate_; }
    unsigned channels() const { return channels_; }

private:
    std::vector<float> run(const float* mono, std::size_t frames);

    double rate_;
    unsigned channels_;
    soxr* soxr_ = nullptr;
    std::vector<float> mono_;
};

} // namespace corvane
