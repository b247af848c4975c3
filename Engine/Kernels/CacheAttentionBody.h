// The body of cacheAttention over the vector type V of ElementwiseMathBody.h, included after
// it by each path's file (inside its target pragma and namespace).
// Four keys' dot products run side by side so that their chains of multiply-adds overlap;
// the weighted sum of the values keeps up to four vectors of the output in registers.

template <class V>
float dotVector(const float* a, const float* b, int d)
{
    typename V::F s = V::set(0.0f);
    for (int i = 0; i < d; i += V::width) {
        s = V::fma(V::load(a + i), V::load(b + i), s);
    }
    return V::reduceAdd(s);
}

template <class V>
void scoreKeys(const float* q, const float* keys, int past, int d, float scale, float* scores)
{
    int j = 0;
    for (; j + 4 <= past; j += 4) {
        const float* k = keys + static_cast<long>(j) * d;
        typename V::F s0 = V::set(0.0f), s1 = V::set(0.0f), s2 = V::set(0.0f), s3 = V::set(0.0f);
        for (int i = 0; i < d; i += V::width) {
            const typename V::F x = V::load(q + i);
            s0 = V::fma(x, V::load(k + i), s0);
            s1 = V::fma(x, V::load(k + d + i), s1);
            s2 = V::fma(x, V::load(k + 2 * d + i), s2);
            s3 = V::fma(x, V::load(k + 3 * d + i), s3);
        }
        scores[j] = V::reduceAdd(s0) * scale;
        scores[j + 1] = V::reduceAdd(s1) * scale;
        scores[j + 2] = V::reduceAdd(s2) * scale;
        scores[j + 3] = V::reduceAdd(s3) * scale;
    }
    for (; j < past; ++j) {
        scores[j] = dotVector<V>(q, keys + static_cast<long>(j) * d, d) * scale;
    }
}

//! out[c0 … c0 + n·width) = Σ_j p_j · v_j over the same columns, n ≤ 4.
template <class V, int n>
void weighValues(const float* p, const float* values, int past, const float* value, int d, int c0, float* out)
{
    typename V::F acc[n];
    for (int c = 0; c < n; ++c) {
        acc[c] = V::set(0.0f);
    }
    for (int j = 0; j < past; ++j) {
        const typename V::F w = V::set(p[j]);
        const float* row = values + static_cast<long>(j) * d + c0;
        for (int c = 0; c < n; ++c) {
            acc[c] = V::fma(w, V::load(row + c * V::width), acc[c]);
        }
    }
    const typename V::F w = V::set(p[past]);
    for (int c = 0; c < n; ++c) {
        acc[c] = V::fma(w, V::load(value + c0 + c * V::width), acc[c]);
        V::store(out + c0 + c * V::width, acc[c]);
    }
}

template <class V>
void cacheAttentionBody(const float* q, const float* keys, const float* values, int past, const float* key,
                        const float* value, int d, float scale, float* scores, float* out)
{
    scoreKeys<V>(q, keys, past, d, scale, scores);
    scores[past] = dotVector<V>(q, key, d) * scale;
    corvane::kernels::softmaxRow(scores, past + 1);
    int c0 = 0;
    for (; c0 + 4 * V::width <= d; c0 += 4 * V::width) {
        weighValues<V, 4>(scores, values, past, value, d, c0, out);
    }
    for (; c0 < d; c0 += V::width) {
        weighValues<V, 1>(scores, values, past, value, d, c0, out);
    }
}
