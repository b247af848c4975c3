#pragma once

#include <vector>

namespace corvane::PillSpectrum {

//! A synthetic voice: 98 band levels for time `t` (seconds) with harmonics of a fundamental
//! that drifts between 122 and 158 Hz under a hump at 450 Hz. Feeds the style previews.
std::vector<float> at(double t);

} // namespace corvane::PillSpectrum
