#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

//! Seconds of 16 kHz audio as a sample count, truncated toward zero (1.2345 s → 19752).
std::int64_t samplesFromSeconds(double seconds);

//! The nine settings that shape speech segments out of window probabilities.
struct SegmentationSettings {
    double minSpeechDuration = 0.15;      //!< shortest speech kept, seconds
    double minSilenceDuration = 0.75;     //!< silence that ends speech, seconds
    double maxSpeechDuration = 14.0;      //!< longest speech segment before its margins, seconds
    double speechPadding = 0.1;           //!< margin added before and after each segment, seconds
    float silenceThresholdForSplit = 0.3f; //!< probability below which a long segment may be split
    //! Probability below which speech counts as ended; without one, the start threshold
    //! minus `negativeThresholdOffset`.
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f; //!< between the start and end thresholds
    double minSilenceAtMaxSpeech = 0.098; //!< shortest silence at which a too-long segment is split, seconds
    bool useMaxPossibleSilenceAtMaxSpeech = true; //!< split such a segment at the longest silence

    //! Used by `detectSpeech` (trimming a dictation).
    static const SegmentationSettings& defaults();
    //! Used by `segmentSpeech` (file transcription): 0.15 s margins, end threshold 0.3.
    static const SegmentationSettings& wholeBuffer();
    //! Used by the streaming detector: also ends speech after 0.6 s of silence.
    static const SegmentationSettings& streaming();

    float endThreshold(float startThreshold) const
    {
        return negativeThreshold.value_or(startThreshold - negativeThresholdOffset);
    }
};

//! The detector's own configuration: the probability at which speech starts.
struct DetectorConfiguration {
    float startThreshold = 0.5f;
};

} // namespace corvane
