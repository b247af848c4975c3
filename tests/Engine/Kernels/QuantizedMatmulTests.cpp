#include "Engine/Kernels/QuantizedBlocks.h"
#include "Engine/Kernels/QuantizedMatmul.h"
#include "Engine/Kernels/RmsNorm.h"
#include "Engine/Kernels/SwiGlu.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

struct Shape3 {
    int m, k, n;
};

//! The exact product with the dequantized weights, in doubles, and for each element the most
//! that rounding the activations to int8 per group of 64 can move it (half a step per element).
struct Reference {
    std::vector<double> value;
    std::vector<double> bound;
};

Reference reference(const mx::array& x, const mx::array& w)
{
    const int k = x.shape(-1);
    const int m = int(x.size()) / k;
    const int n = w.shape(0);
    auto xf = mx::astype(mx::reshape(x, { m, k }), mx::float32);
    auto wf = mx::astype(w, mx::float32);
    mx::eval(xf, wf);
    const float* xs = xf.data<float>();
    const float* ws = wf.data<float>();
    Reference out { std::vector<double>(std::size_t(m * n)), std::vector<double>(std::size_t(m * n)) };
    for (int r = 0; r < m; ++r) {
        for (int c = 0; c < n; ++c) {
            double sum = 0, bound = 0, magnitude = 0;
            for (int g = 0; g < k; g += 64) {
                double largest = 0, weights = 0;
                for (int j = g; j < g + 64; ++j) {
                    sum += double(xs[r * k + j]) * ws[c * k + j];
                    magnitude += std::fabs(double(xs[r * k + j]) * ws[c * k + j]);
                    largest = std::max(largest, std::fabs(double(xs[r * k + j])));
                    weights += std::fabs(double(ws[c * k + j]));
                }
                bound += largest / 254.0 * weights;
            }
            out.value[std::size_t(r * n + c)] = sum;
            out.bound[std::size_t(r * n + c)] = bound * 1.001 + 1e-5 * magnitude + 1e-6;
        }
    }
    return out;
}

std::vector<float> floats(const mx::array& a)
{
    auto f = mx::astype(a, mx::float32);
    mx::eval(f);
    return std::vector<float>(f.data<float>(), f.data<float>() + f.size());
}

using QuantizedMatmulTest = corvane::test::SeededKernelTest<11>;

} // namespace

TEST_F(QuantizedMatmulTest, EveryPathStaysWithinTheActivationRoundingOfTheExactProduct)
{
    // GIVEN ragged shapes: one row (decode), a few, more than a tile; odd output counts; k
    // not a multiple of the vector width beyond one group; odd group counts and more than 16
    // groups for the decode pass, which reads groups in pairs and their scales 16 at a time;
    // for the prefill matrix kernels, rows off their 6-row passes, columns off their 32- and
    // 8-column unpacking and group counts off their 16-group spans; scales and biases in each
    // float type
    const Shape3 shapes[] = { { 1, 64, 1 },   { 1, 640, 83 }, { 1, 960, 37 }, { 1, 1088, 9 },  { 3, 192, 17 },
                              { 5, 128, 40 }, { 6, 576, 33 }, { 9, 1088, 45 }, { 67, 320, 70 } };
    for (int bits : { 4, 8 }) {
        for (const auto& [s, type] : [&] {
                 std::vector<std::pair<Shape3, mx::Dtype>> cases;
                 for (const auto& s : shapes) {
                     cases.emplace_back(s, mx::float32);
                 }
                 cases.emplace_back(Shape3 { 9, 1088, 45 }, mx::bfloat16);
                 cases.emplace_back(Shape3 { 9, 1088, 45 }, mx::float16);
                 cases.emplace_back(Shape3 { 1, 960, 37 }, mx::float16);
                 cases.emplace_back(Shape3 { 1, 1088, 9 }, mx::bfloat16);
                 return cases;
             }()) {
            auto x = mx::random::normal({ s.m, s.k });
            auto [wq, scales, biases] = [&] {
                auto parts = mx::quantize(mx::astype(mx::random::normal({ s.n, s.k }), type), 64, bits);
                return std::tuple { parts[0], parts[1], parts[2] };
            }();
            ASSERT_EQ(scales.dtype(), type);
            const auto exact = reference(x, mx::dequantize(wq, scales, biases, 64, bits));
            std::vector<std::vector<float>> matrixResults, splitResults;
            for (auto path : { KernelPath::scalar, KernelPath::avx2, KernelPath::avx512 }) {
                if (path > bestPath()) {
                    continue;
                }
                forcePath(path);
                for (int threads : { 1, 3 }) {
                    setKernelThreads(threads);
                    // WHEN our kernel multiplies
                    const auto got = floats(quantizedMatmul(x, wq, scales, biases, 64, bits));
                    if (path == KernelPath::avx512) {
                        // (and once more splitting 4-bit bytes with a shift, not the bit-matrix
                        // instruction)
                        allowBitMatrixNibbles(false);
                        splitResults.push_back(got);
                        splitResults.push_back(floats(quantizedMatmul(x, wq, scales, biases, 64, bits)));
                        allowBitMatrixNibbles(true);
                    }
                    if (path != KernelPath::scalar) {
                        matrixResults.push_back(got);
                    }
                    // THEN every element is within the bound of the exact product
                    ASSERT_EQ(got.size(), exact.value.size());
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        ASSERT_NEAR(got[i], exact.value[i], exact.bound[i])
                            << bits << " bits, " << s.m << "x" << s.k << "x" << s.n << ", scales of "
                            << int(type.size()) << " bytes, " << kernelPathName(path) << ", " << threads
                            << " threads, element " << i;
                    }
                }
            }
            // AND both ways of splitting 4-bit bytes give the same floats, bit for bit
            for (std::size_t i = 0; i < splitResults.size(); i += 2) {
                EXPECT_EQ(splitResults[i + 1], splitResults[i]) << bits << " bits, " << s.m << "x" << s.k << "x" << s.n;
            }
            // AND a prefill (more than 4 rows) is the same on both vector paths, bit for bit
            for (std::size_t i = 1; s.m > 4 && i < matrixResults.size(); ++i) {
                EXPECT_EQ(matrixResults[i], matrixResults[0]) << bits << " bits, " << s.m << "x" << s.k << "x" << s.n;
            }
        }
    }
}

TEST_F(QuantizedMatmulTest, EveryPathRoundsActivationsToTheSameBytesAndFloats)
{
    // GIVEN rows whose group counts fall off the vector passes (1, 15, 17 groups), with groups
    // that test the rounding: exact halves (to even, as lrint), all zeros, negative zeros, an
    // infinity (its factor is zero and inf · 0 a NaN, which the cast turns into 0) and a NaN
    // (never the largest magnitude)
    for (int groups : { 1, 15, 17 }) {
        const int k = groups * 64;
        auto drawn = mx::multiply(mx::random::normal({ k }), mx::array(3.0f));
        mx::eval(drawn);
        std::vector<float> row(drawn.data<float>(), drawn.data<float>() + k);
        for (int j = 0; j < 64; ++j) {
            row[std::size_t(j)] = j == 0 ? 127.0f : float(j % 9) - 4.5f;
        }
        if (groups > 1) {
            std::fill(row.begin() + 64, row.begin() + 128, 0.0f);
            row[70] = -0.0f;
        }
        if (groups > 2) {
            row[130] = INFINITY;
            row[200] = NAN;
        }
        for (int bits : { 4, 8 }) {
            const auto bytes = static_cast<std::size_t>(k), scales = static_cast<std::size_t>(groups);
            std::vector<std::int8_t> q0(bytes);
            std::vector<float> scale0(scales), sum0(scales);
            quantizeActivationRowScalar(row.data(), k, bits, q0.data(), scale0.data(), sum0.data());
            ASSERT_EQ(q0[0], 127);
            ASSERT_EQ(q0[bits == 4 ? 32 : 1], -4) << "-3.5 rounds to even";
            for (auto path : { KernelPath::avx2, KernelPath::avx512 }) {
                if (path > bestPath()) {
                    continue;
                }
                forcePath(path);
                // WHEN this path rounds the row
                std::vector<std::int8_t> q(bytes, 99);
                std::vector<float> scale(scales, -1.0f), sum(scales, -1.0f);
                quantizeActivationRow(row.data(), k, bits, q.data(), scale.data(), sum.data());
                // THEN its bytes, scales and sums are the scalar code's, bit for bit
                EXPECT_EQ(q, q0) << kernelPathName(path) << ", " << bits << " bits, " << groups << " groups";
                EXPECT_EQ(0, std::memcmp(scale.data(), scale0.data(), scale.size() * sizeof(float)))
                    << kernelPathName(path) << ", " << groups << " groups";
                EXPECT_EQ(0, std::memcmp(sum.data(), sum0.data(), sum.size() * sizeof(float)))
                    << kernelPathName(path) << ", " << groups << " groups";
            }
        }
    }
}

TEST_F(QuantizedMatmulTest, TheResultDoesNotDependOnTheThreadCount)
{
    // A prefill product, whose rows are cut into more tiles for more threads (9 threads cut
    // these 70 rows in two), and a decode one, whose column tiles follow the thread count.
    for (int rows : { 70, 1 }) {
        auto x = mx::random::normal({ rows, 576 });
        auto parts = mx::quantize(mx::random::normal({ 302, 576 }), 64, 4);
        std::vector<std::vector<float>> results;
        for (int threads : { 1, 2, 5, 9 }) {
            setKernelThreads(threads);
            results.push_back(floats(quantizedMatmul(x, parts[0], parts[1], parts[2], 64, 4)));
        }
        for (std::size_t i = 1; i < results.size(); ++i) {
            EXPECT_EQ(results[0], results[i]) << rows << " rows, case " << i;
        }
    }
}

TEST_F(QuantizedMatmulTest, KeepsTheInputTypeAndLeadingAxes)
{
    // GIVEN bfloat16 activations with two leading axes and bfloat16 scales, as models store them
    auto x = mx::astype(mx::random::normal({ 2, 3, 128 }), mx::bfloat16);
    auto parts = mx::quantize(mx::astype(mx::random::normal({ 24, 128 }), mx::bfloat16), 64, 4);
    ASSERT_EQ(parts[1].dtype(), mx::bfloat16);
    auto y = quantizedMatmul(x, parts[0], parts[1], parts[2], 64, 4);
    EXPECT_EQ(y.shape(), (mx::Shape { 2, 3, 24 }));
    EXPECT_EQ(y.dtype(), mx::bfloat16);
    // THEN it is the exact product to within the activations' rounding and bfloat16's own
    const auto exact = reference(x, mx::dequantize(parts[0], parts[1], parts[2], 64, 4));
    const auto got = floats(y);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], exact.value[i], exact.bound[i] + std::fabs(exact.value[i]) / 128.0) << "element " << i;
    }
}

TEST_F(QuantizedMatmulTest, LayoutsItDoesNotCoverGoToMlxWithTheSameResult)
{
    auto x = mx::random::normal({ 3, 128 });
    auto w = mx::random::normal({ 16, 128 });
    struct Case {
        int groupSize, bits;
    } cases[] = { { 32, 4 }, { 128, 8 }, { 64, 2 }, { 64, 6 } };
    for (const auto& c : cases) {
        auto parts = mx::quantize(w, c.groupSize, c.bits);
        EXPECT_FALSE(quantizedMatmulCovers(x, parts[0], parts[1], parts[2], c.groupSize, c.bits));
        auto ours = quantizedMatmul(x, parts[0], parts[1], parts[2], c.groupSize, c.bits);
        auto theirs = mx::quantized_matmul(x, parts[0], parts[1], parts[2], true, c.groupSize, c.bits);
        EXPECT_TRUE(mx::array_equal(ours, theirs).item<bool>()) << c.groupSize << "/" << c.bits;
    }
    // An input whose k does not match the packed weights is MLX's to reject, not ours to misread.
    auto parts = mx::quantize(w, 64, 4);
    EXPECT_FALSE(quantizedMatmulCovers(mx::random::normal({ 3, 64 }), parts[0], parts[1], parts[2], 64, 4));
    EXPECT_ANY_THROW(mx::eval(quantizedMatmul(mx::random::normal({ 3, 64 }), parts[0], parts[1], parts[2], 64, 4)));
}

TEST_F(QuantizedMatmulTest, FusedSwiGluIsTheTwoProductsMetBySilu)
{
    // GIVEN gate and up projections, for a decode row, a few rows and more than a tile, with
    // odd group counts and output counts off the four-column step
    struct Case {
        int m, k, n, bits;
    } cases[] = { { 1, 960, 38, 4 }, { 3, 192, 17, 8 }, { 70, 576, 130, 4 } };
    for (const auto& c : cases) {
        auto x = mx::random::normal({ c.m, c.k });
        auto g = mx::quantize(mx::random::normal({ c.n, c.k }), 64, c.bits);
        auto u = mx::quantize(mx::random::normal({ c.n, c.k }), 64, c.bits);
        for (int threads : { 1, 3 }) {
            setKernelThreads(threads);
            // WHEN the fused kernel runs
            auto fused = quantizedSwiGlu(x, { g[0], g[1], g[2] }, { u[0], u[1], u[2] }, 64, c.bits);
            // THEN it equals our two products met by our silu, bit for bit
            auto gate = quantizedMatmul(x, g[0], g[1], g[2], 64, c.bits);
            auto up = quantizedMatmul(x, u[0], u[1], u[2], 64, c.bits);
            EXPECT_EQ(floats(fused), floats(swiGlu(gate, up))) << c.m << "x" << c.k << "x" << c.n;
            // AND MLX's silu of the same products to within float rounding
            auto mlxWay = gate * mx::sigmoid(gate) * up;
            const auto ours = floats(fused);
            const auto theirs = floats(mlxWay);
            for (std::size_t i = 0; i < ours.size(); ++i) {
                ASSERT_NEAR(ours[i], theirs[i], 1e-5f * (1.0f + std::fabs(theirs[i]))) << "element " << i;
            }
        }
    }
    // Projections of different widths go to MLX's operations, which reject them.
    auto x = mx::random::normal({ 1, 128 });
    auto g = mx::quantize(mx::random::normal({ 16, 128 }), 64, 4);
    auto u = mx::quantize(mx::random::normal({ 24, 128 }), 64, 4);
    EXPECT_ANY_THROW(mx::eval(quantizedSwiGlu(x, { g[0], g[1], g[2] }, { u[0], u[1], u[2] }, 64, 4)));
}

TEST_F(QuantizedMatmulTest, SiluProductFollowsTheExactFunctionOverFloatsRange)
{
    // Values across the exponential's range and beyond it, where e^-g overflows or vanishes.
    std::vector<float> gate, up;
    for (float g = -120.0f; g <= 120.0f; g += 0.173f) {
        gate.push_back(g);
        up.push_back(0.5f + std::fabs(g) / 40.0f);
    }
    gate.push_back(0.0f);
    up.push_back(3.0f);
    std::vector<float> out(gate.size());
    siluProduct(gate.data(), up.data(), out.data(), int(gate.size()));
    for (std::size_t i = 0; i < gate.size(); ++i) {
        const double g = gate[i];
        const double exact = g / (1.0 + std::exp(-g)) * up[i];
        ASSERT_TRUE(std::isfinite(out[i])) << "silu(" << g << ")";
        ASSERT_NEAR(out[i], exact, 4e-7 * std::fabs(exact) + 1e-30) << "silu(" << g << ")";
    }
}

TEST_F(QuantizedMatmulTest, SeveralProductsInOneKernelEqualEachProductAlone)
{
    // GIVEN three projections of different widths (a query and two narrower key/value ones),
    // for a decode row and for more rows than a tile, in float32 and in bfloat16
    for (int rows : { 1, 70 }) {
        for (auto type : { mx::float32, mx::bfloat16 }) {
            auto x = mx::astype(mx::random::normal({ rows, 320 }), type);
            std::vector<std::vector<mx::array>> parts;
            for (int n : { 96, 40, 40 }) {
                parts.push_back(mx::quantize(mx::astype(mx::random::normal({ n, 320 }), type), 64, 4));
            }
            std::vector<QuantizedOperand> operands;
            for (const auto& p : parts) {
                operands.push_back({ p[0], p[1], p[2] });
            }
            for (int threads : { 1, 3 }) {
                setKernelThreads(threads);
                // WHEN one kernel computes all three
                const auto together = quantizedMatmuls(x, operands, 64, 4);
                // THEN each is the single product, bit for bit, in the input's type
                ASSERT_EQ(together.size(), 3u);
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    const auto alone = quantizedMatmul(x, parts[i][0], parts[i][1], parts[i][2], 64, 4);
                    EXPECT_EQ(together[i].dtype(), type);
                    EXPECT_EQ(together[i].shape(), alone.shape());
                    EXPECT_EQ(floats(together[i]), floats(alone)) << rows << " rows, product " << i;
                }
            }
        }
    }
}

TEST_F(QuantizedMatmulTest, ANormAppliedInsideTheProductsIsTheNormBeforeThem)
{
    // GIVEN a residual row stream, a norm weight and two projections; float32 (the norm runs
    // inside the kernel) and bfloat16 (it runs as its own operation first)
    for (auto type : { mx::float32, mx::bfloat16 }) {
        for (int rows : { 1, 9 }) {
            auto x = mx::astype(mx::multiply(mx::random::normal({ rows, 192 }), mx::array(7.0f)), type);
            auto weight = mx::astype(mx::random::uniform(0.5f, 1.5f, { 192 }), type);
            auto a = mx::quantize(mx::random::normal({ 40, 192 }), 64, 4);
            auto b = mx::quantize(mx::random::normal({ 40, 192 }), 64, 4);
            const RowNorm norm { weight, 1e-5f };
            const auto normed = rmsNorm(x, weight, 1e-5f);
            // WHEN the products take the norm, THEN they equal the products of the normed rows
            const auto fused = quantizedMatmuls(x, { { a[0], a[1], a[2] }, { b[0], b[1], b[2] } }, 64, 4, norm);
            const auto apart = quantizedMatmuls(normed, { { a[0], a[1], a[2] }, { b[0], b[1], b[2] } }, 64, 4);
            EXPECT_EQ(floats(fused[0]), floats(apart[0])) << rows << " rows";
            EXPECT_EQ(floats(fused[1]), floats(apart[1])) << rows << " rows";
            EXPECT_EQ(floats(quantizedSwiGlu(x, { a[0], a[1], a[2] }, { b[0], b[1], b[2] }, 64, 4, norm)),
                      floats(quantizedSwiGlu(normed, { a[0], a[1], a[2] }, { b[0], b[1], b[2] }, 64, 4)))
                << rows << " rows";
        }
    }
}

TEST_F(QuantizedMatmulTest, AProductOntoTheResidualIsTheSumOfTheProductAndTheResidual)
{
    // GIVEN ragged products (rows below, at and past a tile; widths off the 16-column tiles),
    // 4 and 8 bits, and residuals laid out densely, transposed and broadcast
    for (int bits : { 4, 8 }) {
        for (const Shape3 s : { Shape3 { 1, 192, 40 }, Shape3 { 3, 128, 200 }, Shape3 { 70, 64, 72 } }) {
            auto x = mx::random::normal({ 1, s.m, s.k });
            auto w = mx::quantize(mx::random::normal({ s.n, s.k }), 64, bits);
            const std::vector<std::pair<const char*, mx::array>> residuals {
                { "dense", mx::multiply(mx::random::normal({ 1, s.m, s.n }), mx::array(5.0f)) },
                { "transposed", mx::transpose(mx::random::normal({ 1, s.n, s.m }), { 0, 2, 1 }) },
                { "broadcast", mx::broadcast_to(mx::random::normal({ s.n }), { 1, s.m, s.n }) },
            };
            for (const auto& [layout, residual] : residuals) {
                mx::eval(residual);
                for (int threads : { 1, 3 }) {
                    setKernelThreads(threads);
                    // WHEN the kernel adds the residual in its tiles
                    const auto fused = quantizedMatmulAdd(x, w[0], w[1], w[2], 64, bits, residual);
                    // THEN it is the product added to the residual, bit for bit
                    const auto apart = residual + quantizedMatmul(x, w[0], w[1], w[2], 64, bits);
                    EXPECT_EQ(fused.shape(), apart.shape());
                    EXPECT_EQ(floats(fused), floats(apart))
                        << bits << " bits, " << s.m << "x" << s.k << "x" << s.n << ", " << layout << ", " << threads
                        << " threads";
                }
            }
        }
    }
    // AND a bfloat16 stream (left to MLX's sum) keeps its type and value
    auto x = mx::astype(mx::random::normal({ 2, 128 }), mx::bfloat16);
    auto w = mx::quantize(mx::astype(mx::random::normal({ 48, 128 }), mx::bfloat16), 64, 4);
    auto residual = mx::astype(mx::random::normal({ 2, 48 }), mx::bfloat16);
    const auto fused = quantizedMatmulAdd(x, w[0], w[1], w[2], 64, 4, residual);
    EXPECT_EQ(fused.dtype(), mx::bfloat16);
    EXPECT_EQ(floats(fused), floats(residual + quantizedMatmul(x, w[0], w[1], w[2], 64, 4)));
}

namespace {

//! Weight rows of `bits` bits in the packed layout with every byte given, scales and biases as
//! floats, and one activation row quantized by our own code.
struct DotFixture {
    int k, n, bits;
    std::vector<std::uint8_t> bytes;
    std::vector<float> scales, biases;
    std::vector<std::int8_t> q;
    std::vector<float> xScale, xSum;

    QuantizedActivations activations() const { return { q.data(), xScale.data(), xSum.data(), k }; }
    QuantizedWeightRows rows() const
    {
        return { bytes.data(), k * bits / 8, n, scales.data(), biases.data(), ScaleType::f32, bits };
    }
};

} // namespace

TEST_F(QuantizedMatmulTest, ExtremeBytesGiveTheExactIntegerProductOnEveryPath)
{
    // GIVEN activations at ±127 against weights at their extremes (0, the middle and the largest
    // value of 4 and 8 bits), with unit scales and no bias, so that every product is an exact
    // integer: where the integer dot steps of a kernel saturate or wrap, the result moves by
    // thousands
    struct Case {
        const char* name;
        int weight; // the stored value of every weight, or -1 for alternating 0 and the largest
        int activation; // every activation, or 0 for alternating +127 and -127
    } cases[] = { { "largest · 127", 255, 127 },  { "largest · -127", 255, -127 }, { "zero · -127", 0, -127 },
                  { "middle · 127", 128, 127 },   { "alternating", -1, 127 },    { "largest · ±127", 255, 0 },
                  { "alternating · ±127", -1, 0 } };
    for (int bits : { 4, 8 }) {
        for (const auto& c : cases) {
            const int largest = (1 << bits) - 1;
            DotFixture f { 3 * 64, 7, bits, {}, {}, {}, {}, {}, {} };
            f.bytes.assign(std::size_t(f.n * f.k * bits / 8), 0);
            std::vector<int> weight(std::size_t(f.k)), activation(std::size_t(f.k));
            for (int j = 0; j < f.k; ++j) {
                weight[std::size_t(j)] = c.weight >= 0 ? std::min(c.weight, largest) : (j % 3 == 0 ? largest : 0);
                activation[std::size_t(j)] = c.activation != 0 ? c.activation : (j % 2 == 0 ? 127 : -127);
            }
            for (int r = 0; r < f.n; ++r) {
                for (int j = 0; j < f.k; ++j) {
                    const std::size_t bit = std::size_t(r) * f.k * bits + std::size_t(j) * bits;
                    f.bytes[bit / 8] |= std::uint8_t(weight[std::size_t(j)] << (bit % 8));
                }
            }
            f.scales.assign(std::size_t(f.n * f.k / 64), 1.0f);
            f.biases.assign(f.scales.size(), 0.0f);
            std::vector<float> row(activation.begin(), activation.end());
            f.q.resize(std::size_t(f.k));
            f.xScale.resize(std::size_t(f.k / 64));
            f.xSum.resize(f.xScale.size());
            quantizeActivationRowScalar(row.data(), f.k, bits, f.q.data(), f.xScale.data(), f.xSum.data());
            std::fill(f.xScale.begin(), f.xScale.end(), 1.0f);
            std::fill(f.xSum.begin(), f.xSum.end(), 0.0f);
            double exact = 0;
            for (int j = 0; j < f.k; ++j) {
                exact += double(weight[std::size_t(j)]) * activation[std::size_t(j)];
            }
            for (auto path : { KernelPath::scalar, KernelPath::avx2, KernelPath::avx512 }) {
                if (path > bestPath()) {
                    continue;
                }
                forcePath(path);
                // WHEN the path's dot kernel multiplies one row (a decode) and then 2 and 4 rows
                for (int rows : { 1, 2, 4 }) {
                    std::vector<std::int8_t> q;
                    std::vector<float> scale, sum;
                    for (int r = 0; r < rows; ++r) {
                        q.insert(q.end(), f.q.begin(), f.q.end());
                        scale.insert(scale.end(), f.xScale.begin(), f.xScale.end());
                        sum.insert(sum.end(), f.xSum.begin(), f.xSum.end());
                    }
                    const QuantizedActivations x { q.data(), scale.data(), sum.data(), f.k };
                    std::vector<float> out(std::size_t(rows * f.n), -1.0f);
                    activeQuantizedDot().kernel(x, 0, rows, f.rows(), out.data(), f.n);
                    // THEN every result is the exact integer
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        ASSERT_EQ(out[i], float(exact)) << c.name << ", " << bits << " bits, " << kernelPathName(path)
                                                        << ", " << rows << " rows, element " << i;
                    }
                }
            }
        }
    }
}

TEST_F(QuantizedMatmulTest, ADecodeRowsFloatsDoNotDependOnHowItsRunIsCut)
{
    // GIVEN a decode product over 4- and 8-bit weights with scales in each float type, 17 and 2
    // groups, and 23 output rows (off the rows a decode pass reads at once)
    for (int bits : { 4, 8 }) {
        for (auto type : { mx::float32, mx::bfloat16, mx::float16 }) {
            for (int k : { 1088, 128 }) {
                const int n = 23, groups = k / 64;
                auto parts = mx::quantize(mx::astype(mx::random::normal({ n, k }), type), 64, bits);
                auto raw = mx::random::normal({ k });
                mx::eval(parts[0], parts[1], parts[2], raw);
                std::vector<std::int8_t> q(static_cast<std::size_t>(k));
                std::vector<float> scale(static_cast<std::size_t>(groups)), sum(static_cast<std::size_t>(groups));
                quantizeActivationRow(raw.data<float>(), k, bits, q.data(), scale.data(), sum.data());
                const QuantizedActivations x { q.data(), scale.data(), sum.data(), k };
                const QuantizedWeightRows w { reinterpret_cast<const std::uint8_t*>(parts[0].data<std::uint32_t>()),
                                              k * bits / 8,
                                              n,
                                              parts[1].data<void>(),
                                              parts[2].data<void>(),
                                              type == mx::float32    ? ScaleType::f32
                                              : type == mx::bfloat16 ? ScaleType::bf16
                                                                     : ScaleType::f16,
                                              bits };
                for (auto path : { KernelPath::scalar, KernelPath::avx2 }) {
                    if (path > bestPath()) {
                        continue;
                    }
                    forcePath(path);
                    const auto kernel = activeQuantizedDot().kernel;
                    std::vector<float> whole(static_cast<std::size_t>(n));
                    kernel(x, 0, 1, w, whole.data(), n);
                    // WHEN the rows are cut into runs of every length from 1 to 7
                    for (int run = 1; run <= 7; ++run) {
                        std::vector<float> cut(static_cast<std::size_t>(n), -1.0f);
                        for (int begin = 0; begin < n; begin += run) {
                            auto part = afterRows(w, begin, groups);
                            part.count = std::min(run, n - begin);
                            kernel(x, 0, 1, part, cut.data() + begin, part.count);
                        }
                        // THEN every row's float is the same, bit for bit
                        EXPECT_EQ(cut, whole) << bits << " bits, " << int(type.size()) << "-byte scales, k " << k
                                              << ", runs of " << run << ", " << kernelPathName(path);
                    }
                }
            }
        }
    }
}
