/*
 * Turns a block's RMS into a 0 to 1 level; null or empty blocks read as silence.
 */
#include "Engine/Audio/LevelMeter.h"

#include <cmath>

namespace corvane::LevelMeter {

float level(const float* samples, std::size_t count)
{
    if (count == 0 || !samples) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    const double meanSquare = sum / static_cast<double>(count);
    // Stops zero, whose logarithm is minus infinity, and NaN.
    if (!(meanSquare > 0)) {
        return 0;
    }
    // An RMS of 0.1 is −20 dBFS: (−20 + 50) / 50 = 0.6.
    const double value = (20.0 * std::log10(std::sqrt(meanSquare)) + 50.0) / 50.0;
    if (value < 0) {
        return 0;
    }
    return value >= 1 ? 1.0F : static_cast<float>(value);
}

} // namespace corvane::LevelMeter
