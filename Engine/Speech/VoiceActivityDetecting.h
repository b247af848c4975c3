#pragma once

#include "Engine/Speech/SampleRange.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <vector>

namespace corvane {

//! Finds speech in a whole buffer of 16 kHz mono samples.
class VoiceActivityDetecting {
public:
    virtual ~VoiceActivityDetecting() = default;

    //! The speech of the buffer as half-open sample ranges, in order, with the detector's
    //! default settings (used to trim a dictation).
    virtual asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) = 0;

    //! The same with the whole-buffer settings of file transcription (longer margins).
    virtual asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) = 0;

    //! The buffer cut to the stretch from the first to the last speech, widened by 0.15 s on
    //! each side and clamped; the silence between speech ranges stays. Absent when the
    //! detector finds no speech. Failures of the detector pass through.
    asio::awaitable<std::optional<std::vector<float>>> trimToSpeech(std::vector<float> samples);

    //! The bounds `trimToSpeech` keeps for `ranges` of a buffer of `count` samples.
    static std::optional<SampleRange> speechBounds(const std::vector<SampleRange>& ranges, std::size_t count);
};

} // namespace corvane
