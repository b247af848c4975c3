/*
 * Converts seconds to samples at 16 kHz and provides three shared, constant presets, each built on
 * first use.
 */
#include "Engine/Speech/Silero/SegmentationSettings.h"

namespace corvane {

std::int64_t samplesFromSeconds(double seconds)
{
    // The cast drops the fraction: 0.0001 s is 1.6 samples and gives 1.
    return std::int64_t(seconds * 16000.0);
}

const SegmentationSettings& SegmentationSettings::defaults()
{
    static const SegmentationSettings settings {};
    return settings;
}

const SegmentationSettings& SegmentationSettings::wholeBuffer()
{
    static const SegmentationSettings settings = [] {
        SegmentationSettings s;
        s.speechPadding = 0.15;
        s.negativeThreshold = 0.3f;
        return s;
    }();
    return settings;
}

const SegmentationSettings& SegmentationSettings::streaming()
{
    static const SegmentationSettings settings = [] {
        // Starts from a copy, so changes to wholeBuffer carry over here too.
        SegmentationSettings s = wholeBuffer();
        s.minSilenceDuration = 0.6;
        return s;
    }();
    return settings;
}

} // namespace corvane
