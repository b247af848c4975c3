// Attention of a tile of query rows over a key/value cache in key blocks, written once over the
// vector type V of ElementwiseMathBody.h and included after it by each path's file.
#pragma once

// (CausalAttentionPaths.h, included at the top of the path's file, brings the headers it uses)

template <class V>
struct CausalAttentionBlock {
    using F = typename V::F;

    //! Positions per key block: a multiple of every vector width.
    static constexpr int keyBlock = 64;
    //! Key vectors side by side in the score loop and head-width vectors in the value loop.
    static constexpr int lanes = V::width >= 16 ? 4 : 2;
    //! Query rows sharing each load.
    static constexpr int together = 4;

    struct Scratch {
        std::vector<float> queries, sums, peaks, keysT, scores, results;
        std::vector<int> visible;
    };

    //! scores[r][j] = Σᵢ qs[r][i] · keysT[i][j] for R query rows and the first `span` keys (a
    //! multiple of the vector width), the head width as the inner loop in order.
    template <int R>
    static void score(const float* qs, int d, const float* keysT, int span, float* scores)
    {
        int j = 0;
        for (; j + lanes * V::width <= span; j += lanes * V::width) {
            F acc[R][lanes];
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < lanes; ++b) acc[r][b] = V::set(0.0f);
            for (int i = 0; i < d; ++i) {
                F k[lanes];
                for (int b = 0; b < lanes; ++b) k[b] = V::load(keysT + std::int64_t(i) * keyBlock + j + b * V::width);
                for (int r = 0; r < R; ++r) {
                    const F x = V::set(qs[std::int64_t(r) * d + i]);
                    for (int b = 0; b < lanes; ++b) acc[r][b] = V::fma(x, k[b], acc[r][b]);
                }
            }
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < lanes; ++b) V::store(scores + r * keyBlock + j + b * V::width, acc[r][b]);
        }
        for (; j < span; j += V::width) {
            F acc[R];
            for (int r = 0; r < R; ++r) acc[r] = V::set(0.0f);
            for (int i = 0; i < d; ++i) {
                const F k = V::load(keysT + std::int64_t(i) * keyBlock + j);
                for (int r = 0; r < R; ++r) acc[r] = V::fma(V::set(qs[std::int64_t(r) * d + i]), k, acc[r]);
            }
            for (int r = 0; r < R; ++r) V::store(scores + r * keyBlock + j, acc[r]);
        }
    }

    //! out[r] = out[r] · correction[r] + Σⱼ p[r][j] · values[j] over `count` positions.
    template <int R>
    static void accumulate(const float* p, const float* correction, const float* values, std::int64_t valueStride,
                           int count, int d, float* out)
    {
        int c = 0;
        for (; c + lanes * V::width <= d; c += lanes * V::width) {
            F acc[R][lanes];
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < lanes; ++b)
                    acc[r][b] = V::mul(V::load(out + std::int64_t(r) * d + c + b * V::width), V::set(correction[r]));
            for (int j = 0; j < count; ++j) {
                F v[lanes];
                for (int b = 0; b < lanes; ++b) v[b] = V::load(values + j * valueStride + c + b * V::width);
                for (int r = 0; r < R; ++r) {
                    const F x = V::set(p[r * keyBlock + j]);
                    for (int b = 0; b < lanes; ++b) acc[r][b] = V::fma(x, v[b], acc[r][b]);
                }
            }
            for (int r = 0; r < R; ++r)
                for (int b = 0; b < lanes; ++b) V::store(out + std::int64_t(r) * d + c + b * V::width, acc[r][b]);
        }
        for (; c + V::width <= d; c += V::width) {
            F acc[R];
            for (int r = 0; r < R; ++r) acc[r] = V::mul(V::load(out + std::int64_t(r) * d + c), V::set(correction[r]));
            for (int j = 0; j < count; ++j) {
                const F v = V::load(values + j * valueStride + c);
                for (int r = 0; r < R; ++r) acc[r] = V::fma(V::set(p[r * keyBlock + j]), v, acc[r]);
            }
            for (int r = 0; r < R; ++r) V::store(out + std::int64_t(r) * d + c, acc[r]);
        }
        for (; c < d; ++c) { // a head width that is not a multiple of the vector width
            for (int r = 0; r < R; ++r) {
                float a = out[std::int64_t(r) * d + c] * correction[r];
                for (int j = 0; j < count; ++j) a = __builtin_fmaf(p[r * keyBlock + j], values[j * valueStride + c], a);
                out[std::int64_t(r) * d + c] = a;
            }
        }
    }

    //! R query vectors (rows of qs and of out, d floats each) over one key block of `count`
    //! positions: scores, the running peaks and sums, the weighted values.
    template <int R>
    static void step(const float* qs, const int* visible, const float* keysT, const float* values,
                     std::int64_t valueStride, int count, int d, float* scores, float* peaks, float* sums, float* out)
    {
        const int span = (count + V::width - 1) / V::width * V::width;
        score<R>(qs, d, keysT, span, scores);
        float correction[R];
        int used = 0;
        for (int r = 0; r < R; ++r) {
            float* s = scores + r * keyBlock;
            const int seen = std::min(count, visible[r]);
            used = std::max(used, seen);
            for (int j = std::max(seen, 0); j < span; ++j) s[j] = -__builtin_inff();
            correction[r] = 1.0f;
            if (seen <= 0) {
                for (int j = 0; j < span; ++j) s[j] = 0.0f;
                continue;
            }
            F top = V::set(-__builtin_inff());
            for (int j = 0; j < span; j += V::width) top = V::max(top, V::load(s + j));
            const float peak = std::max(peaks[r], V::reduceMax(top));
            correction[r] = __builtin_expf(peaks[r] - peak); // 0 on the first block (-inf)
            peaks[r] = peak;
            F total = V::set(0.0f);
            const F shift = V::set(peak);
            for (int j = 0; j < span; j += V::width) {
                const F e = ElementwiseMath<V>::exp(V::sub(V::load(s + j), shift));
                V::store(s + j, e);
                total = V::add(total, e);
            }
            sums[r] = sums[r] * correction[r] + V::reduceAdd(total);
        }
        if (used > 0) accumulate<R>(scores, correction, values, valueStride, used, d, out);
    }

    static void tile(const corvane::kernels::CausalAttentionTile& t)
    {
        static thread_local Scratch scratch;
        const int d = t.d, n = t.rows * t.heads;
        // query vector v = row · heads + head: the heads of a row see the same positions
        scratch.queries.resize(std::size_t(n) * d);
        scratch.keysT.assign(std::size_t(d) * keyBlock, 0.0f);
        scratch.scores.resize(std::size_t(together) * keyBlock);
        scratch.sums.assign(std::size_t(n), 0.0f);
        scratch.peaks.assign(std::size_t(n), -__builtin_inff());
        scratch.visible.resize(std::size_t(n));
        auto& visible = scratch.visible;
        float* qs = scratch.queries.data();
        // the weighted values accumulate in a buffer, one row per query vector, scaled by the sums at the end
        scratch.results.assign(std::size_t(n) * d, 0.0f);
        float* acc = scratch.results.data();
        for (int r = 0; r < t.rows; ++r) {
            for (int h = 0; h < t.heads; ++h) {
                const float* q = t.q + r * t.qRow + h * t.qHead;
                float* to = qs + std::int64_t(r * t.heads + h) * d;
                for (int i = 0; i < d; ++i) to[i] = q[i] * t.scale;
                visible[std::size_t(r * t.heads + h)] =
                    t.causal ? std::min(t.positions, t.firstPosition + r + 1) : t.positions;
            }
        }
        const int last = t.causal ? std::min(t.positions, t.firstPosition + t.rows) : t.positions;
        float* keysT = scratch.keysT.data();
        for (int j0 = 0; j0 < last; j0 += keyBlock) {
            const int count = std::min(keyBlock, last - j0);
            for (int j = 0; j < count; ++j) {
                const float* k = t.keys + (j0 + j) * t.keyStride;
                for (int i = 0; i < d; ++i) keysT[std::int64_t(i) * keyBlock + j] = k[i];
            }
            if (count < keyBlock) {
                for (int i = 0; i < d; ++i) std::fill(keysT + std::int64_t(i) * keyBlock + count, keysT + std::int64_t(i + 1) * keyBlock, 0.0f);
            }
            const float* values = t.values + j0 * t.valueStride;
            int v = 0;
            int seen[together];
            for (; v + together <= n; v += together) {
                if (visible[std::size_t(v)] <= j0 && visible[std::size_t(v + together - 1)] <= j0) continue;
                for (int r = 0; r < together; ++r) seen[r] = visible[std::size_t(v + r)] - j0;
                step<together>(qs + std::int64_t(v) * d, seen, keysT, values, t.valueStride, count, d,
                               scratch.scores.data(), scratch.peaks.data() + v, scratch.sums.data() + v,
                               acc + std::int64_t(v) * d);
            }
            for (; v < n; ++v) {
                if (visible[std::size_t(v)] <= j0) continue;
                seen[0] = visible[std::size_t(v)] - j0;
                step<1>(qs + std::int64_t(v) * d, seen, keysT, values, t.valueStride, count, d, scratch.scores.data(),
                        scratch.peaks.data() + v, scratch.sums.data() + v, acc + std::int64_t(v) * d);
            }
        }
        for (int r = 0; r < t.rows; ++r) {
            for (int h = 0; h < t.heads; ++h) {
                const int v = r * t.heads + h;
                const float inverse = scratch.sums[std::size_t(v)] > 0.0f ? 1.0f / scratch.sums[std::size_t(v)] : 0.0f;
                const float* from = acc + std::int64_t(v) * d;
                float* to = t.out + r * t.outRow + h * t.outHead;
                for (int i = 0; i < d; ++i) to[i] = from[i] * inverse;
            }
        }
    }
};
