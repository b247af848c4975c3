// The element-wise math written once over a vector type V, included by each path's file
// (after its target pragma) inside an anonymous namespace, so that every path gets its own
// copy compiled for its instruction set. V provides:
//   F, I: the float and int vector types; width: lanes
//   load, store, set, add, sub, mul, div, fma (a·b + c), max, min, abs, negate
//   less(a, b) / select(mask, a, b): lane masks and blends
//   roundNearest, toInt, exponentScale (2^n for integral n as a float vector)
//   reduceAdd, reduceMax: horizontal reductions in a fixed order
#pragma once

template <class V>
struct ElementwiseMath {
    using F = typename V::F;

    //! e^x: x = n·ln2 + r with |r| ≤ ln2/2 (ln2 in two parts), e^r by a degree-7 polynomial.
    static F exp(F x)
    {
        const F tooSmall = V::less(x, V::set(-87.33654f));
        const F tooLarge = V::less(V::set(88.72283f), x);
        x = V::min(V::max(x, V::set(-87.33654f)), V::set(88.72283f));
        const F n = V::roundNearest(V::mul(x, V::set(1.44269504088896341f)));
        F r = V::fma(n, V::set(-0.693359375f), x);
        r = V::fma(n, V::set(2.12194440e-4f), r);
        F p = V::set(1.9875691500e-4f);
        p = V::fma(p, r, V::set(1.3981999507e-3f));
        p = V::fma(p, r, V::set(8.3334519073e-3f));
        p = V::fma(p, r, V::set(4.1665795894e-2f));
        p = V::fma(p, r, V::set(1.6666665459e-1f));
        p = V::fma(p, r, V::set(5.0000001201e-1f));
        p = V::fma(p, V::mul(r, r), V::add(r, V::set(1.0f)));
        // 2^n in two halves so that n = 128 (x near the top) stays representable.
        const F half = V::roundNearest(V::mul(n, V::set(0.5f)));
        F y = V::mul(V::mul(p, V::exponentScale(half)), V::exponentScale(V::sub(n, half)));
        y = V::select(tooSmall, V::set(0.0f), y);
        return V::select(tooLarge, V::set(__builtin_inff()), y);
    }

    //! erf(a)/a for |a| < 1, a polynomial in a².
    static F erfSmallOverA(F a)
    {
        const F s = V::mul(a, a);
        F p = V::set(7.898209878e-05f);
        p = V::fma(p, s, V::set(-8.024353883e-04f));
        p = V::fma(p, s, V::set(5.190053489e-03f));
        p = V::fma(p, s, V::set(-2.685480937e-02f));
        p = V::fma(p, s, V::set(1.128361225e-01f));
        p = V::fma(p, s, V::set(-3.761262894e-01f));
        return V::fma(p, s, V::set(1.128379226e+00f));
    }

    //! erfc(a) for a ≥ 1: e^(-a²)·g(a)/a with g a polynomial in (a - 2.5)/1.5 fitted over
    //! [1, 4] (held at 4 beyond, where erfc is below 2e-8). a² is split exactly (a·a + e) so
    //! that e^(-a²) keeps its precision. Past 10, erfc is 0 in float32 (and a² stays finite).
    static F erfcLarge(F a)
    {
        a = V::min(a, V::set(10.0f));
        const F t = V::mul(V::sub(V::min(a, V::set(4.0f)), V::set(2.5f)), V::set(1.0f / 1.5f));
        F g = V::set(-2.325813875e-05f);
        g = V::fma(g, t, V::set(5.755272650e-05f));
        g = V::fma(g, t, V::set(-7.132830797e-05f));
        g = V::fma(g, t, V::set(1.774465782e-04f));
        g = V::fma(g, t, V::set(-4.975200281e-04f));
        g = V::fma(g, t, V::set(1.110516372e-03f));
        g = V::fma(g, t, V::set(-2.342548454e-03f));
        g = V::fma(g, t, V::set(4.801386036e-03f));
        g = V::fma(g, t, V::set(-9.285309352e-03f));
        g = V::fma(g, t, V::set(1.665325463e-02f));
        g = V::fma(g, t, V::set(-2.700524218e-02f));
        g = V::fma(g, t, V::set(3.740696982e-02f));
        g = V::fma(g, t, V::set(5.270159245e-01f));
        const F s = V::mul(a, a);
        const F e = V::fma(a, a, V::negate(s));
        F ex = exp(V::negate(s));
        ex = V::fma(ex, V::negate(e), ex);
        return V::div(V::mul(ex, g), a);
    }

    static F erf(F x)
    {
        const F a = V::abs(x);
        const F small = V::mul(x, erfSmallOverA(a));
        const F large = V::sub(V::set(1.0f), erfcLarge(V::max(a, V::set(1.0f))));
        const F signedLarge = V::select(V::less(x, V::set(0.0f)), V::negate(large), large);
        return V::select(V::less(a, V::set(1.0f)), small, signedLarge);
    }

    //! v·(1 + erf(v/√2))/2, with 1 + erf(z) taken as erfc(-z) for z ≤ -1 so that the negative
    //! tail keeps its relative precision.
    static F gelu(F v)
    {
        const F z = V::mul(v, V::set(0.70710678118654752f));
        const F a = V::abs(z);
        const F tail = erfcLarge(V::max(a, V::set(1.0f)));
        const F erfz = V::select(V::less(a, V::set(1.0f)), V::mul(z, erfSmallOverA(a)),
                                 V::select(V::less(z, V::set(0.0f)), V::sub(tail, V::set(1.0f)),
                                           V::sub(V::set(1.0f), tail)));
        const F onePlus = V::select(V::less(z, V::set(-1.0f)), tail, V::add(V::set(1.0f), erfz));
        return V::mul(V::mul(v, V::set(0.5f)), onePlus);
    }

    enum class Op { exp, erf, gelu };

    //! The operation on one vector; bias (may be null) is added before gelu.
    template <Op op>
    static F apply(F v, const float* bias)
    {
        if constexpr (op == Op::exp) {
            return exp(v);
        } else if constexpr (op == Op::erf) {
            return erf(v);
        } else {
            return gelu(bias ? V::add(v, V::load(bias)) : v);
        }
    }

    //! Applies `op` to n floats from x into y, the ragged end through padded buffers.
    template <Op op>
    static void map(const float* x, const float* bias, float* y, int n)
    {
        int i = 0;
        for (; i + V::width <= n; i += V::width) {
            V::store(y + i, apply<op>(V::load(x + i), bias ? bias + i : nullptr));
        }
        if (i < n) {
            float buffer[V::width] = {};
            float biases[V::width] = {};
            for (int j = 0; i + j < n; ++j) {
                buffer[j] = x[i + j];
                biases[j] = bias ? bias[i + j] : 0.0f;
            }
            V::store(buffer, apply<op>(V::load(buffer), bias ? biases : nullptr));
            for (int j = 0; i + j < n; ++j) y[i + j] = buffer[j];
        }
    }

    static void expRow(const float* x, float* y, int n) { map<Op::exp>(x, nullptr, y, n); }

    static void erfRow(const float* x, float* y, int n) { map<Op::erf>(x, nullptr, y, n); }

    static void geluBiasRow(const float* x, const float* bias, float* y, int n) { map<Op::gelu>(x, bias, y, n); }

    static void softmax(float* row, int n)
    {
        if (n <= 0) return;
        F top = V::set(-__builtin_inff());
        int i = 0;
        for (; i + V::width <= n; i += V::width) top = V::max(top, V::load(row + i));
        float peak = V::reduceMax(top);
        for (; i < n; ++i) peak = row[i] > peak ? row[i] : peak;
        const F shift = V::set(peak);
        F sums = V::set(0.0f);
        float sum = 0.0f;
        i = 0;
        for (; i + V::width <= n; i += V::width) {
            const F e = exp(V::sub(V::load(row + i), shift));
            V::store(row + i, e);
            sums = V::add(sums, e);
        }
        if (i < n) {
            float buffer[V::width];
            for (int j = 0; j < V::width; ++j) buffer[j] = i + j < n ? row[i + j] - peak : -__builtin_inff();
            V::store(buffer, exp(V::load(buffer)));
            for (int j = 0; i + j < n; ++j) row[i + j] = buffer[j];
            sums = V::add(sums, V::load(buffer));
        }
        sum = V::reduceAdd(sums);
        const F scale = V::set(1.0f / sum);
        i = 0;
        for (; i + V::width <= n; i += V::width) V::store(row + i, V::mul(V::load(row + i), scale));
        for (; i < n; ++i) row[i] *= 1.0f / sum;
    }
};
