#pragma once

namespace corvane::kernels {

//! Σ a[i]·b[i] over n floats, in eight running sums so that the compiler vectorises it
//! (the order is fixed, so the result is reproducible).
inline float dotProduct(const float* a, const float* b, int n)
{
    float s[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) {
            s[j] += a[i + j] * b[i + j];
        }
    }
    for (int j = 0; i < n; ++i, ++j) {
        s[j] += a[i] * b[i];
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

//! y[i] += a · x[i] over n floats.
inline void addScaled(float* y, float a, const float* x, int n)
{
    for (int i = 0; i < n; ++i) {
        y[i] += a * x[i];
    }
}

} // namespace corvane::kernels
