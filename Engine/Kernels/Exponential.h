#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane::kernels {

//! e^x for x in [-87.3, 88.7] (clamped outside), within 2 ulp of expf: 2^n · p(r) with
//! r = x − n·ln 2, |r| ≤ ln 2 / 2. Written so that loops over it vectorise.
inline float exponential(float x)
{
    x = std::min(88.7f, std::max(-87.3f, x));
    const float n = __builtin_rintf(x * 1.44269504f);
    const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const std::int32_t bits = (std::int32_t(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

} // namespace corvane::kernels
