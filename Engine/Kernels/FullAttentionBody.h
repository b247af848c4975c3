// Full (unmasked) attention of a block of query rows over one head, written once over the
// vector type V of ElementwiseMathBody.h and included after it by each path's file.
#pragma once

template <class V>
struct FullAttentionBlock {
    using F = typename V::F;

    //! out[r] = softmax(scale · q[r] · Kᵀ) · V for R query rows. keysT is the head's keys
    //! transposed, d rows of `stride` ≥ m floats (zero beyond m); values is m rows of d floats;
    //! scores is scratch of R · stride floats.
    //! `peak`, when given (R = 1), receives the largest scaled score.
    template <int R>
    static void rows(const float* q, int qStride, const float* keysT, int stride, const float* values, int m, int d,
                     float scale, float* scores, float* out, int outStride, float* peak = nullptr)
    {
        // scores: R rows × V::width keys at a time, the head width as the inner loop
        for (int j = 0; j < m; j += V::width) {
            F acc[R];
            for (int r = 0; r < R; ++r) acc[r] = V::set(0.0f);
            for (int i = 0; i < d; ++i) {
                const F k = V::load(keysT + std::int64_t(i) * stride + j);
                for (int r = 0; r < R; ++r) acc[r] = V::fma(V::set(q[std::int64_t(r) * qStride + i] * scale), k, acc[r]);
            }
            for (int r = 0; r < R; ++r) V::store(scores + std::int64_t(r) * stride + j, acc[r]);
        }
        if (peak) {
            float top = scores[0];
            for (int j = 1; j < m; ++j) top = scores[j] > top ? scores[j] : top;
            *peak = top;
        }
        for (int r = 0; r < R; ++r) ElementwiseMath<V>::softmax(scores + std::int64_t(r) * stride, m);
        // out: R rows × the head width, V::width columns at a time, the keys as the inner loop
        for (int c = 0; c < d; c += V::width) {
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
                    for (int e = 0; c + e < d; ++e) buffer[e] = values[std::int64_t(j) * d + c + e];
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
    static float part(const float* q, const float* keysT, int stride, const float* values, int m, int d, float scale,
                      float* scores, float* out)
    {
        float peak = 0.0f;
        rows<1>(q, 0, keysT, stride, values, m, d, scale, scores, out, 0, &peak);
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
