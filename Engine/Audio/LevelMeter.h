#pragma once

#include <cstddef>

namespace corvane {

//! Loudness of one block as a figure in [0, 1]: −50 dBFS and below give 0, 0 dBFS gives 1.
namespace LevelMeter {
float level(const float* samples, std::size_t count);
} // namespace LevelMeter

} // namespace corvane
