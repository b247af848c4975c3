/*
 * Builds a voice-like spectrum from time alone, without state or randomness, so equal times give
 * equal levels.
 */
#include "UI/Pill/PillSpectrum.h"

#include <cmath>

namespace corvane::PillSpectrum {

std::vector<float> at(double t)
{
    const double a = std::sin(1.3 * t);
    const double b = std::sin(2.9 * t);
    const double c = std::sin(1.1 * t + 1);
    const double fundamental = 140 + 18 * a;
    std::vector<float> levels(98);
    for (int i = 0; i < 98; ++i) {
        const double f = 62.5 + 7.8125 * i;
        const double n = std::round(f / fundamental); // halves away from zero
        const double d = (f - fundamental * n) / 45;
        const double harmonic = std::exp(-d * d);
        const double e = (f - 450) / 380;
        const double envelope = std::exp(-e * e);
        // Each level stays above 0 and at most 0.9: the hump factor spans 0.35 to 1 and the
        // loudness factor 0.2 to 0.9.
        levels[std::size_t(i)] = float((0.65 * envelope + 0.35) * ((0.35 * b * c + 0.55) * harmonic));
    }
    return levels;
}

} // namespace corvane::PillSpectrum
