#include "Engine/Kernels/FloatLinear.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cmath>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

using corvane::test::host;

using FloatLinear = corvane::test::SeededKernelTest<21>;

struct Shape {
    int m, k, n;
};

//! Checks x · Wᵀ + b over `shape` with weights of `type` against float64 sums, and that 1 and 4
//! threads give the same bits.
void expectReferenceProduct(const Shape& c, mx::Dtype type)
{
    auto x = mx::random::normal({ 1, c.m, c.k });
    auto w = mx::astype(mx::random::normal({ c.n, c.k }), type);
    if (type == mx::float16 && c.k > 2) { // subnormal and the largest finite halves too
        w = mx::concatenate({ mx::full({ c.n, 2 }, 6e-8f, mx::float16), mx::full({ c.n, 1 }, 65504.0f, mx::float16),
                              mx::slice(w, { 0, 3 }, { c.n, c.k }) },
                            1);
    }
    auto b = mx::random::normal({ c.n });
    const auto xs = host(x), ws = host(mx::astype(w, mx::float32)), bs = host(b);
    std::vector<float> byThreads[2];
    for (int t = 0; t < 2; ++t) {
        setKernelThreads(t == 0 ? 1 : 4);
        byThreads[t] = host(floatLinear(x, w, b));
    }
    const auto label = std::string(kernelPathName(activePath())) + (type == mx::float16 ? " half " : " float ") +
                       std::to_string(c.m) + "x" + std::to_string(c.k) + "x" + std::to_string(c.n);
    EXPECT_EQ(byThreads[0], byThreads[1]) << label;
    for (int r = 0; r < c.m; ++r) {
        for (int j = 0; j < c.n; ++j) {
            double s = bs[std::size_t(j)], magnitude = std::fabs(s);
            for (int i = 0; i < c.k; ++i) {
                const double term = double(xs[std::size_t(r * c.k + i)]) * ws[std::size_t(j * c.k + i)];
                s += term;
                magnitude += std::fabs(term);
            }
            ASSERT_NEAR(byThreads[0][std::size_t(r * c.n + j)], s, 1e-6 * magnitude + 1e-6) << label;
        }
    }
}

} // namespace

TEST_F(FloatLinear, FewRowsMatchAFloat64ReferenceOnEveryPathAndThreadCount)
{
    const Shape shapes[] = { { 1, 1, 3 }, { 1, 17, 65 }, { 2, 15, 129 }, { 3, 33, 7 }, { 4, 519, 200 }, { 1, 512, 1000 } };
    for (auto path : { KernelPath::scalar, KernelPath::avx2, KernelPath::avx512 }) {
        if (path > bestPath()) continue;
        forcePath(path);
        for (const auto& shape : shapes) {
            expectReferenceProduct(shape, mx::float32);
            expectReferenceProduct(shape, mx::float16);
        }
    }
}

TEST_F(FloatLinear, ManyRowsOtherTypesAndNoBiasGoWhereTheyShould)
{
    auto w = mx::random::normal({ 9, 24 });
    auto b = mx::random::normal({ 9 });
    // five rows: the BLAS product plus the bias
    auto many = mx::random::normal({ 1, 5, 24 });
    EXPECT_TRUE(mx::allclose(floatLinear(many, w, b), mx::matmul(many, mx::transpose(w)) + b, 1e-5, 1e-5).item<bool>());
    // no bias
    auto one = mx::random::normal({ 1, 1, 24 });
    EXPECT_TRUE(mx::allclose(floatLinear(one, w), mx::matmul(one, mx::transpose(w)), 1e-5, 1e-5).item<bool>());
    // half weights under more rows: the float32 product of the widened weights
    auto half = mx::astype(w, mx::float16);
    EXPECT_TRUE(mx::allclose(floatLinear(many, half, b), mx::matmul(many, mx::transpose(mx::astype(half, mx::float32))) + b,
                             1e-5, 1e-5).item<bool>());
    // bfloat16 stays bfloat16 through MLX's product
    auto low = floatLinear(mx::astype(one, mx::bfloat16), mx::astype(w, mx::bfloat16));
    EXPECT_EQ(low.dtype(), mx::bfloat16);
}

TEST_F(FloatLinear, SeveralProductsInOneHandOverEqualEachOnItsOwn)
{
    // GIVEN a float32 and a float16 matrix of different heights and a six-row x (two passes)
    auto x = mx::random::normal({ 6, 40 });
    auto a = mx::random::normal({ 70, 40 });
    auto b = mx::astype(mx::random::normal({ 129, 40 }), mx::float16);
    auto bias = mx::random::normal({ 70 });
    mx::eval(x, a, b, bias);
    setKernelThreads(3);
    std::vector<float> together(6 * 70), other(6 * 129), alone(6 * 70), otherAlone(6 * 129);
    floatLinearsInto(x.data<float>(), 6, { { &a, bias.data<float>(), together.data() }, { &b, nullptr, other.data() } });
    floatLinearInto(x.data<float>(), 6, a, bias.data<float>(), alone.data());
    floatLinearInto(x.data<float>(), 6, b, nullptr, otherAlone.data());
    EXPECT_EQ(together, alone);
    EXPECT_EQ(other, otherAlone);
    // and each block of rows is what the graph's kernel gives for those rows
    const auto graph = host(floatLinear(mx::slice(x, { 0, 0 }, { 4, 40 }), a, bias));
    EXPECT_EQ(graph, std::vector<float>(alone.begin(), alone.begin() + 4 * 70));
    const auto last = host(floatLinear(mx::slice(x, { 4, 0 }, { 6, 40 }), a, bias));
    EXPECT_EQ(last, std::vector<float>(alone.begin() + 4 * 70, alone.end()));
}
