/*
 * Checks the float kernels for exp, erf, softmax and GELU against C++ double-precision math, on
 * the code paths this processor can run. Most tests walk through paths(), force one path, run a
 * kernel on plain float buffers or MLX arrays, and compare with a reference rounded to float.
 * Accuracy is judged in ulps or by a tolerance that widens for large values, while agreement
 * between paths, thread counts and in-place calls must be exact. forcePath has to come before the
 * kernel call it is meant to steer.
 */
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/Gelu.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

//! Distance in units in the last place between two floats of the same sign or zero.
std::int64_t ulps(float a, float b)
{
    // Read as integers, negative floats run the wrong way, so they are mirrored below zero: -0.0f
    // maps to 0, the same as +0.0f, and the smallest negative subnormal to -1. Neighbouring floats
    // then differ by one, and 64 bits keep the subtraction from overflowing.
    const auto ordered = [](float v) {
        const auto bits = std::int64_t(std::bit_cast<std::int32_t>(v));
        return bits < 0 ? std::int64_t(std::numeric_limits<std::int32_t>::min()) - bits : bits;
    };
    return std::abs(ordered(a) - ordered(b));
}

//! The paths this processor runs, scalar first.
std::vector<KernelPath> paths()
{
    std::vector<KernelPath> list;
    for (auto path : { KernelPath::scalar, KernelPath::avx2, KernelPath::avx512 }) {
        // The comparison relies on KernelPath being declared in rising order, scalar first and
        // avx512 last.
        if (path <= bestPath()) list.push_back(path);
    }
    return list;
}

//! Arguments over [-lo, hi] densely, the edges of each polynomial's range, and an odd count so
//! that every path ends in a ragged tail.
std::vector<float> arguments(float lo, float hi)
{
    std::vector<float> xs;
    // Both ends are included, which gives 40002 values; the 13 edges below bring the count to
    // 40015. That leaves 15 over in groups of 16 and 7 over in groups of 8.
    for (int i = 0; i <= 40001; ++i) xs.push_back(lo + (hi - lo) * float(i) / 40001.0f);
    for (float edge : { 0.0f, -0.0f, 1e-30f, -1e-30f, 1.0f, -1.0f, std::nextafter(1.0f, 0.0f), 4.0f, -4.0f,
                        3.9f, 10.0f, -10.0f, 1e-7f }) {
        xs.push_back(edge);
    }
    return xs;
}

// The bias is added in double, so the reference has no float rounding in the sum. For v = 1 and b
// = 0 it gives 0.5 · 1 · (1 + 0.6827), about 0.8413.
float gelu64(float v, float b) { return float(0.5 * (double(v) + b) * (1.0 + std::erf((double(v) + b) / std::sqrt(2.0)))); }

using ElementwiseKernels = corvane::test::SeededKernelTest<11>;

} // namespace

TEST_F(ElementwiseKernels, ExpAndErfStayWithinTwoUlpsOnEveryPath)
{
    for (auto path : paths()) {
        forcePath(path);
        // The range stays just inside the normal floats: exp(-87.3) is about 1.2e-38 and exp(88.7)
        // about 3.3e38. Beyond either end the result would turn subnormal or overflow, and a limit
        // in ulps would mean little.
        auto xs = arguments(-87.3f, 88.7f);
        std::vector<float> ys(xs.size());
        expFloats(xs.data(), ys.data(), int(xs.size()));
        for (std::size_t i = 0; i < xs.size(); ++i) {
            ASSERT_LE(ulps(ys[i], float(std::exp(double(xs[i])))), 2) << kernelPathName(path) << " exp " << xs[i];
        }
        xs = arguments(-6.0f, 6.0f);
        ys.resize(xs.size());
        erfFloats(xs.data(), ys.data(), int(xs.size()));
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const float expected = float(std::erf(double(xs[i])));
            // Near zero an ulp shrinks with the value, so results below 2^-20 (about 9.5e-7) are
            // held to an absolute error instead.
            if (std::fabs(expected) < 0x1p-20f) {
                ASSERT_NEAR(ys[i], expected, 2e-8f) << kernelPathName(path) << " erf " << xs[i];
            } else {
                ASSERT_LE(ulps(ys[i], expected), 2) << kernelPathName(path) << " erf " << xs[i];
            }
        }
        // beyond the range: exp saturates to 0 and +inf, erf to ±1, infinities included
        const float outside[] = { -100.0f, -infinity, 89.0f, infinity };
        // exp(-100) is about 3.7e-44, which a subnormal float could still hold, yet the kernel is
        // expected to give exactly 0.
        float ex[4], er[4];
        expFloats(outside, ex, 4);
        erfFloats(outside, er, 4);
        EXPECT_EQ(ex[0], 0.0f);
        EXPECT_EQ(ex[1], 0.0f);
        EXPECT_EQ(ex[2], infinity);
        EXPECT_EQ(ex[3], infinity);
        EXPECT_EQ(er[0], -1.0f);
        EXPECT_EQ(er[1], -1.0f);
        EXPECT_EQ(er[3], 1.0f);
    }
}

TEST_F(ElementwiseKernels, EveryPathGivesTheSameBitsAtAnyLengthAndInPlace)
{
    // The paths share one set of polynomials with fused multiply-adds, so lanes, tails and the
    // scalar loop agree exactly; a short call equals the start of a long one.
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    std::vector<float> x(203), bias(203);
    for (auto& v : x) v = normal(random);
    for (auto& v : bias) v = normal(random);
    std::vector<std::vector<float>> first;
    for (auto path : paths()) {
        forcePath(path);
        std::vector<float> all;
        // 203 must stay first, because the check at the end finds the long run at the start of the
        // list. The other lengths fall just below or above a multiple of 16, or hold a single
        // value.
        for (int n : { 203, 1, 15, 17, 31 }) {
            std::vector<float> e(static_cast<std::size_t>(n)), f(e), g(e);
            expFloats(x.data(), e.data(), n);
            erfFloats(x.data(), f.data(), n);
            geluRow(x.data(), bias.data(), g.data(), n);
            std::vector<float> inPlace(x.begin(), x.begin() + n);
            expFloats(inPlace.data(), inPlace.data(), n);
            EXPECT_EQ(inPlace, e) << kernelPathName(path);
            all.insert(all.end(), e.begin(), e.end());
            all.insert(all.end(), f.begin(), f.end());
            all.insert(all.end(), g.begin(), g.end());
        }
        first.push_back(all);
    }
    // Index p names the same path in both lists because paths() returns them in a fixed order,
    // with scalar as the reference at 0.
    for (std::size_t p = 1; p < first.size(); ++p) {
        EXPECT_EQ(first[p], first[0]) << kernelPathName(paths()[p]);
    }
    // the short calls repeat the long call's values
    const auto& a = first[0];
    // The long run stores 203 values each of exp, erf and GELU, 609 in all. The length-1 run adds
    // 3 more, so the exp values of the length-15 run begin at 612.
    const std::size_t longRun = 3 * 203;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(a[longRun + 3 + std::size_t(i)], a[std::size_t(i)]);
}

TEST_F(ElementwiseKernels, SoftmaxMatchesAFloat64ReferenceOverRaggedRows)
{
    std::mt19937 random(5);
    // Logits around 300 overflow a float exp, which ends near 88.7, so a kernel that did not first
    // subtract the row's maximum would fail here.
    std::normal_distribution<float> normal(300.0f, 12.0f);
    for (auto path : paths()) {
        forcePath(path);
        for (int width : { 1, 7, 17, 100, 1500 }) {
            // GIVEN large logits, with a masked (-inf) entry where the row has room for one
            std::vector<float> row(static_cast<std::size_t>(width));
            for (auto& v : row) v = normal(random);
            // A row of one keeps its finite value: with -inf alone, top would be -inf too and the
            // reference would become NaN.
            if (width > 1) row[0] = -infinity;
            double top = -INFINITY, sum = 0;
            for (float v : row) top = std::max(top, double(v));
            for (float v : row) sum += std::exp(double(v) - top);
            // softmaxRow overwrites its input, so it works on a copy and row stays intact for the
            // reference.
            auto y = row;
            softmaxRow(y.data(), width);
            for (int i = 0; i < width; ++i) {
                const float expected = float(std::exp(double(row[std::size_t(i)]) - top) / sum);
                // The bound is 4e-7 up to a probability of 1/8 and then grows with it, reaching
                // 3.2e-6 at 1.
                ASSERT_NEAR(y[std::size_t(i)], expected, 4e-7f * std::max(1.0f, expected * 8))
                    << kernelPathName(path) << " width " << width << " at " << i;
            }
            if (width > 1) {
                EXPECT_EQ(y[0], 0.0f);
            }
        }
    }
}

TEST_F(ElementwiseKernels, GeluWithBiasMatchesAFloat64Reference)
{
    struct Case {
        int rows, width;
    } cases[] = { { 1, 1 }, { 3, 7 }, { 1500, 33 }, { 5, 2048 } };
    for (auto path : paths()) {
        forcePath(path);
        for (const auto& c : cases) {
            auto x = mx::random::normal({ 1, c.rows, c.width }) * 5.0f;
            auto b = mx::random::normal({ c.width });
            mx::eval(x, b);
            std::vector<float> byThreads[2];
            for (int t = 0; t < 2; ++t) {
                setKernelThreads(t == 0 ? 1 : 3);
                auto y = gelu(x, b);
                // MLX arrays are lazy, so y is evaluated here, before its data is read and before
                // the next pass changes the thread count.
                mx::eval(y);
                byThreads[t].assign(y.data<float>(), y.data<float>() + y.size());
            }
            EXPECT_EQ(byThreads[0], byThreads[1]) << kernelPathName(path);
            const float* xs = x.data<float>();
            const float* bs = b.data<float>();
            for (std::size_t i = 0; i < byThreads[0].size(); ++i) {
                // The bias has one value per column and repeats for each row: at width 7, element
                // 9 is row 1, column 2, and takes bs[2].
                const float expected = gelu64(xs[i], bs[i % std::size_t(c.width)]);
                // relative where the value is large, absolute in the tails near zero
                ASSERT_NEAR(byThreads[0][i], expected, 3e-7f * std::max(1.0f, std::fabs(expected)))
                    << kernelPathName(path) << " " << c.rows << "x" << c.width << " at " << i;
            }
        }
    }
    // the deep negative tail keeps its sign and size instead of cancelling to zero
    auto tail = gelu(mx::array({ -5.0f, -7.5f }));
    mx::eval(tail);
    // gelu(-5) is about -1.4e-6, so the absolute bound above would let a 20% error pass; the ratio
    // holds it to 0.01%. At -7.5, erf rounds to -1 in float, and a plain 1 + erf would give 0.
    EXPECT_NEAR(tail.data<float>()[0] / gelu64(-5.0f, 0.0f), 1.0f, 1e-4f);
    EXPECT_LT(tail.data<float>()[1], 0.0f);
}

TEST_F(ElementwiseKernels, OtherTypesGoToMlxOperations)
{
    auto x = mx::astype(mx::random::normal({ 4, 9 }), mx::bfloat16);
    auto g = gelu(x, mx::astype(mx::ones({ 9 }), mx::bfloat16));
    EXPECT_EQ(g.dtype(), mx::bfloat16);
    // A bias of ones must equal adding 1 to the input. The tolerance is wide because bfloat16
    // keeps just 8 significant bits.
    EXPECT_TRUE(mx::allclose(mx::astype(g, mx::float32), mx::astype(gelu(mx::astype(x, mx::float32) + 1.0f), mx::float32),
                             1e-2, 1e-2).item<bool>());
}
