#pragma once

namespace corvane {

//! The one sample shape every stream of the engine has: 16 kHz, mono, 32-bit float.
//! A time in seconds is a sample index of such a stream divided by `sampleRate`.
namespace AudioFormat {
inline constexpr double sampleRate = 16000.0;
} // namespace AudioFormat

} // namespace corvane
