#pragma once

#include <cmath>

namespace corvane::SlaneyMel {

//! The Slaney mel scale of the speech models' filterbanks: linear below 1 kHz,
//! logarithmic above.
inline constexpr double spacing = 200.0 / 3.0;
inline constexpr double logStartHz = 1000.0;
inline constexpr double logStartMel = logStartHz / spacing;
inline const double logStep = std::log(6.4) / 27.0;

inline double hzToMel(double hz)
{
    return hz < logStartHz ? hz / spacing : logStartMel + std::log(hz / logStartHz) / logStep;
}

inline double melToHz(double mel)
{
    return mel < logStartMel ? mel * spacing : logStartHz * std::exp(logStep * (mel - logStartMel));
}

} // namespace corvane::SlaneyMel
