// Full (unmasked) attention of a block of query rows over one head, written once over the
// vector type V of ElementwiseMathBody.h and included after it by each path's file. The keys
// and values are floats, or IEEE halves (raw 16-bit words) that V::load widens.
#pragma once

//! An IEEE half (raw bits) as a float, subnormals, infinities and NaN included.
inline float halfBitsToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0) {
        const float magnitude = float(mantissa) * (1.0f / 16777216.0f);
        return sign ? -magnitude : magnitude;
    }
    const std::uint32_t bits = exponent == 0x1F ? sign | 0x7F800000u | (mantissa << 13)
                                                : sign | ((exponent + 112u) << 23) | (mantissa << 13);
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

inline float elementAsFloat(float x) { return x; }
inline float elementAsFloat(std::uint16_t h) { return halfBitsToFloat(h); }

template <class V>
struct FullAttentionBlock {
    using F = typename V::F;

    //! Vectors side by side in the inner loops: as many accumulators as the registers hold.
    static constexpr int blocks = V::width >= 16 ? 4 : 2;
    //! Head widths up to this keep their scaled query rows on the stack.
    static constexpr int maxWidth = 256;

    //! out[r] = softmax(scale · q[r] · Kᵀ) · V for R query rows. keysT is the head's keys
    //! transposed, d rows of `stride` ≥ m floats (zero beyond m); values is m rows of d floats;
    //! scores is scratch of R · stride floats.
    //! `peak`, when given (R = 1), receives the largest scaled score.
    template <int R, class T = float>
    static void rows(const float* q, int qStride, const T* keysT, int stride, const T* values, int m, int d,
                     float scale, float* scores, float* out, int outStride, float* peak = nullptr)
    {
        // scores: R rows × `blocks` vectors of keys at a time, the head width as the inner loop
        // (each score sums over the head width in order, whatever the blocking)
        float qs[R][maxWidth];
        const bool local = d <= maxWidth;
        if (local) {
            for (int r = 0; r < R; ++r)
                for (int i = 0; i < d; ++i) qs[r][i] = q[std::int64_t(r) * qStride + i] * scale;
        }
        const auto query = [&](int r, int i) { return local ? qs[r][i] : q[std::int64_t(r) * qStride + i] * scale; };
        const int padded = (m + V::width - 1) / V::width * V::width;
        int j = 0;
        for (; j + blocks * V::width <= padded; j += blocks * V::width) {
            F acc[R][blocks];
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < blocks; ++b) acc[r][b] = V::set(0.0f);
            for (int i = 0; i < d; ++i) {
                F k[blocks];
                for (int b = 0; b < blocks; ++b) k[b] = V::load(keysT + std::int64_t(i) * stride + j + b * V::width);
                for (int r = 0; r < R; ++r) {
                    const F x = V::set(query(r, i));
                    for (int b = 0; b < blocks; ++b) acc[r][b] = V::fma(x, k[b], acc[r][b]);
                }
            }
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < blocks; ++b) V::store(scores + std::int64_t(r) * stride + j + b * V::width, acc[r][b]);
        }
        for (; j < m; j += V::width) {
            F acc[R];
            for (int r = 0; r < R; ++r) acc[r] = V::set(0.0f);
            for (int i = 0; i < d; ++i) {
                const F k = V::load(keysT + std::int64_t(i) * stride + j);
                for (int r = 0; r < R; ++r) acc[r] = V::fma(V::set(query(r, i)), k, acc[r]);
            }
            for (int r = 0; r < R; ++r) V::store(scores + std::int64_t(r) * stride + j, acc[r]);
        }
        if (peak) {
            float top = scores[0];
            for (int j = 1; j < m; ++j) top = scores[j] > top ? scores[j] : top;
            *peak = top;
        }
        for (int r = 0; r < R; ++r) ElementwiseMath<V>::softmax(scores + std::int64_t(r) * stride, m);
        // out: R rows × `blocks` vectors of the head width at a time, the keys as the inner loop
        // (each output sums over the keys in order, whatever the blocking)
        int c = 0;
        for (; c + blocks * V::width <= d; c += blocks * V::width) {
            F acc[R][blocks];
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < blocks; ++b) acc[r][b] = V::set(0.0f);
            for (int j = 0; j < m; ++j) {
                F v[blocks];
                for (int b = 0; b < blocks; ++b) v[b] = V::load(values + std::int64_t(j) * d + c + b * V::width);
                for (int r = 0; r < R; ++r) {
                    const F p = V::set(scores[std::int64_t(r) * stride + j]);
                    for (int b = 0; b < blocks; ++b) acc[r][b] = V::fma(p, v[b], acc[r][b]);
                }
            }
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < blocks; ++b) V::store(out + std::int64_t(r) * outStride + c + b * V::width, acc[r][b]);
        }
        for (; c < d; c += V::width) {
            F acc[R];
            for (int r = 0; r < R; ++r) acc[r] = V::set(0.0f);
            if (c + V::width <= d) {
                for (int j = 0; j < m; ++j) {
                    const F v = V::load(values + std::int64_t(j) * d + c);
                    for (int r = 0; r < R; ++r) acc[r] = V::fma(V::set(scores[std::int64_t(r) * stride + j]), v, acc[r]);
                }
                for (int r = 0; r < R; ++r) V::store(out + std::int64_t(r) * outStride + c, acc[r]);
            } else { // a head width that is not a multiple of the vector width: through a buffer
                float buffer[V::width] = {};
                for (int j = 0; j < m; ++j) {
                    for (int e = 0; c + e < d; ++e) buffer[e] = elementAsFloat(values[std::int64_t(j) * d + c + e]);
                    const F v = V::load(buffer);
                    for (int r = 0; r < R; ++r) acc[r] = V::fma(V::set(scores[std::int64_t(r) * stride + j]), v, acc[r]);
                }
                for (int r = 0; r < R; ++r) {
                    V::store(buffer, acc[r]);
                    for (int e = 0; c + e < d; ++e) out[std::int64_t(r) * outStride + c + e] = buffer[e];
                }
            }
        }
    }

    //! One query row over keys [0, m) of a head, as rows<1> gives it, and the log of the sum of
    //! the exponentials of the scaled scores (so that parts of a longer row can be merged).
    template <class T>
    static float part(const float* q, const T* keysT, int stride, const T* values, int m, int d, float scale,
                      float* scores, float* out)
    {
        float peak = 0.0f;
        rows<1, T>(q, 0, keysT, stride, values, m, d, scale, scores, out, 0, &peak);
        // after the softmax the peak's own entry is e^0 over the sum
        int at = 0;
        for (int j = 1; j < m; ++j) at = scores[j] > scores[at] ? j : at;
        return peak - __builtin_logf(scores[at]);
    }

    static void block(const float* q, int qStride, int count, const float* keysT, int stride, const float* values,
                      int m, int d, float scale, float* scores, float* out, int outStride)
    {
        int r = 0;
        for (; r + 4 <= count; r += 4) {
            rows<4>(q + std::int64_t(r) * qStride, qStride, keysT, stride, values, m, d, scale, scores,
                    out + std::int64_t(r) * outStride, outStride);
        }
        for (; r < count; ++r) {
            rows<1>(q + std::int64_t(r) * qStride, qStride, keysT, stride, values, m, d, scale, scores,
                    out + std::int64_t(r) * outStride, outStride);
        }
    }
};
