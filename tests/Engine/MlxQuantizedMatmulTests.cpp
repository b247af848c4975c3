#include <gtest/gtest.h>
#include <mlx/mlx.h>

namespace mx = mlx::core;

TEST(MLX, QuantizedMatmulOnTheCpuMatchesThePlainProduct)
{
    mx::set_default_device(mx::Device::cpu);
    mx::random::seed(7);
    const int m = 8, k = 256, n = 64;
    auto x = mx::random::normal({ m, k });
    auto w = mx::random::normal({ n, k }); // weights stored as (out, in), as models keep them

    for (int bits : { 4, 8 }) {
        auto quantized = mx::quantize(w, 64, bits);
        auto& wq = quantized[0];
        auto& scales = quantized[1];
        auto& biases = quantized[2];
        auto product = mx::quantized_matmul(x, wq, scales, biases, /*transpose=*/true, 64, bits);
        // Against the dequantized weights the product agrees to rounding...
        auto exact = mx::matmul(x, mx::transpose(mx::dequantize(wq, scales, biases, 64, bits)));
        EXPECT_TRUE(mx::allclose(product, exact, 1e-4, 1e-3).item<bool>()) << bits << " bits";
        // ...and against the float weights to within the quantization error.
        auto reference = mx::matmul(x, mx::transpose(w));
        const float error = mx::max(mx::abs(product - reference)).item<float>();
        const float scale = mx::max(mx::abs(reference)).item<float>();
        EXPECT_LT(error / scale, bits == 4 ? 0.15f : 0.02f) << bits << " bits";
        EXPECT_EQ(product.shape(), (mx::Shape { m, n }));
    }
}
